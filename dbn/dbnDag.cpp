// Directed graph stored as a flat list of arcs (from, to) in insertion order.
// Queries scan the list; nothing is cached.
#include "dbnDag.h"
#include "trace.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

// Keeps a graph as consecutive pairs in one flat vector, so each lookup costs a pass over the
// arcs. set() is the checked way in: it refuses nodes outside 0..size-1, and through get() it
// refuses duplicates, while setLinks() and copy_dag() replace the list as given. A default-built
// graph has size 0 and takes no arc through set() until setSize() is called. Cycles are not looked
// for.
Dag::Dag() : size(0) {}

Dag::Dag(int n) : size(n) {}

void Dag::setSize(int n) {
    size = n;
    links.clear();
}

int Dag::getSize() { return size; }

void Dag::clear() { links.clear(); }

// flag 1 adds from -> to unless present; any other flag removes every
// occurrence of the arc (marked -1, then swept by clean()).
void Dag::set(int from, int to, int flag) {
    if (from < 0 || from >= size || to < 0 || to >= size) {
        message_printf("DAG::set out of bound\n");
        return;
    }
    if (flag == 1) {
        if (get(from, to) == 1) return;
        links.push_back(from);
        links.push_back(to);
        return;
    }
    // Both ends are marked so that clean() drops whole pairs and the later ones keep their from/to
    // alignment: removing 0->1 from 0,1,1,2 gives -1,-1,1,2 and then 1,2. Testing k + 1 avoids
    // unsigned wrap-around on an empty list.
    for (size_t k = 0; k + 1 < links.size(); k += 2) {
        if (links[k] == from && links[k + 1] == to) {
            links[k] = -1;
            links[k + 1] = -1;
        }
    }
    clean();
}

int Dag::get(int from, int to) {
    if (from < 0 || from >= size || to < 0 || to >= size) {
        message_printf("out of bound\n");
        // Differs from both 0 and 1, so callers must compare with 1, as set() does, rather than
        // test for nonzero.
        return -1000;
    }
    for (size_t k = 0; k + 1 < links.size(); k += 2)
        if (links[k] == from && links[k + 1] == to) return 1;
    return 0;
}

void Dag::getParents(std::vector<int>& out, int node) {
    out.clear();
    for (size_t k = 0; k + 1 < links.size(); k += 2)
        if (links[k + 1] == node) out.push_back(links[k]);
    // Ascending whatever the insertion order: arcs 2->3 and 0->3 give parents 0, 2.
    std::sort(out.begin(), out.end());
}

void Dag::getChildren(std::vector<int>& out, int node) {
    out.clear();
    for (size_t k = 0; k + 1 < links.size(); k += 2)
        if (links[k] == node) out.push_back(links[k + 1]);
    std::sort(out.begin(), out.end());
}

int Dag::getLinks(std::vector<int>& out) {
    out = links;
    // Counts arcs, not entries: 0->1 and 1->2 fill four entries and return 2.
    return static_cast<int>(links.size() / 2);
}

void Dag::setLinks(std::vector<int> list) { links = std::move(list); }

void Dag::clean() { links.erase(std::remove(links.begin(), links.end(), -1), links.end()); }

void Dag::display() {
    for (size_t k = 0; k + 1 < links.size(); k += 2)
        trace_printf("%d --> %d\n", links[k], links[k + 1]);
}

void Dag::showArc() { display(); }

// Self-check on the graph 0 -> 1 -> 2; a disagreement ends the program
// with status -1 like the other self-checks.
void Dag::test() {
    setSize(3);
    trace_printf("Test DAG class\n");
    trace_printf("set a DAG, 0->1, 1->2\n");
    set(0, 1, 1);
    set(1, 2, 1);
    display();
    std::vector<int> nodes;
    trace_printf("Get parent set of node 1\n");
    getParents(nodes, 1);
    for (int p : nodes) trace_printf("%d ", p);
    trace_printf("\n");
    bool ok = nodes == std::vector<int>{0};
    trace_printf("Get child set of node 1\n");
    getChildren(nodes, 1);
    for (int c : nodes) trace_printf("%d ", c);
    trace_printf("\n");
    ok = ok && nodes == std::vector<int>{2} && get(0, 1) == 1 && get(1, 0) == 0;
    if (!ok) {
        message_printf("Dag::test(): expected parents [0] and children [2] of node 1\n");
        trace_printf("error: Dag::test()\n");
        trace().flush();
        std::exit(-1);
    }
    trace_printf("End of test\n");
}

// Taking src by value makes copy_dag(g, g) harmless, since the move empties only the local copy.
void copy_dag(Dag& dst, Dag src) {
    dst.size = src.size;
    dst.links = std::move(src.links);
}
