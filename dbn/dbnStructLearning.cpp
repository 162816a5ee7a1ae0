// K2 structure search over all nodes of a sample matrix: in the natural node
// order each node takes, one at a time, the earlier node whose arc raises its
// K2 score most, for as long as the score rises.

#include "dbnBN.h"
#include "dbnSamples.h"
#include "trace.h"

// Replaces the node order stored in samples, and fills bn only at the end. An arc into a node
// changes only that node's family, so each round counts and scores node a alone.
void struct_learning(BN& bn, Samples& samples) {
    samples.setNatureNodeOrder();
    long nl = 0, nCases = 0;
    samples.getSize(nl, nCases);
    const int n = static_cast<int>(nl);
    std::vector<int> sizes, order;
    samples.getNs(sizes);
    samples.getNodeOrder(order);

    trace_printf("BN Structure Learning\n");
    trace_printf("samples %d\n", static_cast<int>(nCases));
    trace_printf("number of nodes = %d\n", n);
    trace_printf("node order\n");
    for (int v : order) trace_printf("%d ", v);
    trace_printf("\n");
    trace_printf("node value\n");
    for (int s : sizes) trace_printf("%d ", s);
    trace_printf("\n");
    trace_printf("Init. DAG\n");

    Dag g(n);
    BN work;
    work.setSize(n, sizes);
    work.setDag(g);
    BN scratch;

    // Position 0 has no earlier node to take as parent. Arcs are added only from earlier to later
    // positions, which keeps the graph acyclic without a check.
    for (int t = 1; t < n; ++t) {
        const int a = order[t];
        trace_printf("\n");
        work.setDag(g);
        work.getSuffStatNode(samples, a);
        double old = work.K2ScoreNode(a, 1);
        trace_printf("round %d, node=%d ", t, a + 1);
        trace_printf("empty score %7.4f\n", old);

        // Set once per node, not per pass. After an arc is accepted best equals old, so the next
        // pass must beat it: from -14 to -12, then only a score above -12 counts. If none does, or
        // no candidates are left, the loop ends.
        double best = -9e20;
        int bestParent = -1, bestChild = -1;
        while (true) {
            for (int u = 0; u < t; ++u) {
                const int b = order[u];
                copy_bn(scratch, work);
                if (g.get(b, a) == 1) continue;
                // The arc is set in g only for this trial and cleared below, so between trials g
                // holds accepted arcs only.
                g.set(b, a, 1);
                scratch.setDag(g);
                scratch.getSuffStatNode(samples, a);
                double x = scratch.K2ScoreNode(a, 1);
                // The strict comparison keeps the parent earliest in the order when scores tie.
                if (x > best) {
                    best = x;
                    bestParent = b;
                    bestChild = a;
                }
                g.set(b, a, 0);
            }
            if (!(best > old)) break;
            trace_printf("Add %d --> %d , pr_b=%7.4f\n", bestParent + 1, bestChild + 1, best);
            g.set(bestParent, bestChild, 1);
            work.setDag(g);
            old = best;
        }
    }
    copy_bn(bn, work);
}
