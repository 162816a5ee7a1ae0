// Discrete Bayesian network: node sizes, a Dag and one CPD vector per node
// laid out as [node, T, table...] with the parent configuration fastest.
#ifndef DBN_BN_H
#define DBN_BN_H

#include <string>
#include <vector>

#include "dbnDag.h"

class Samples;

class BN {
public:
    int nNodes;
    std::vector<std::string> names;
    std::vector<int> ns;
    Dag dag;
    std::vector<std::vector<double>> cpds;

    BN();
    BN(int n, std::vector<int> ns);
    ~BN();

    void setSize(int n, std::vector<int> ns);
    void getSize(int& n, std::vector<int>& ns);

    void setDag(Dag d);
    void getDag(Dag& out);
    void resetCPD();

    void getCPDVectorSize(std::vector<int>& out);
    void getCPDVector(std::vector<double>& out, int node);
    void setCPDVector(std::vector<double> v, int node);

    void getSuffStatNode(Samples& s, int node);
    void getSuffStat(Samples& s);
    void getSuffStat_latent(Samples& s);
    void updateSuffStat(const char* newCase, const char* oldCase);
    void updateSuffStat(const char* c, int mode);

    void normalizeCPDNode(int node);
    void normalizeCPD();
    void paramLearning(Samples& s);
    void paramLearningNode(Samples& s, int node);

    void display();
    void displayParam();

    // scores
    double K2ScoreNode(int node, int mode);
    double K2Score(int mode);
    double BDeuScoreNode(int node, double ess);
    double BDeuScore(double ess);
    double updateK2Score(const char* newCase, const char* oldCase);
    double updateBDeuScore(const char* newCase, const char* oldCase, double ess);
    void updateK2Score2(std::vector<double>& deltas, int K, const char* c, int len);
    void updateK2Score3(std::vector<double>& deltas, int K, const char* c);

    // files; readFile returns false (network left empty) on a bad file
    void toFileXDSL(const char* path);
    void toFileBNT(const char* path);
    bool readFile(const char* path);

    void test();
};

void copy_bn(BN& dst, BN& src);
void struct_learning(BN& bn, Samples& samples);

#endif
