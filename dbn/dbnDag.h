// Directed graph over node indices 0..n-1, stored as a list of arcs.
#ifndef DBN_DAG_H
#define DBN_DAG_H

#include <vector>

class Dag {
public:
    int size;
    std::vector<int> links;  // from_0, to_0, from_1, to_1, ...

    Dag();
    explicit Dag(int n);

    void setSize(int n);
    int getSize();
    void clear();

    void set(int from, int to, int flag);
    int get(int from, int to);
    void getParents(std::vector<int>& out, int node);
    void getChildren(std::vector<int>& out, int node);
    int getLinks(std::vector<int>& out);
    void setLinks(std::vector<int> list);
    void clean();

    void display();
    void showArc();
    void test();
};

void copy_dag(Dag& dst, Dag src);

#endif
