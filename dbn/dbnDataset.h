// Clinical data: a float matrix of cases by variables with names, state
// counts and the mapping of categorical texts to state numbers.
#ifndef DBN_DATASET_H
#define DBN_DATASET_H

#include <string>
#include <vector>

// How one distinct text of a categorical column was numbered.
struct stateMap {
    int node;              // column index
    int state;             // rank of the text among the column's distinct texts
    std::string rawValue;  // trimmed text, "null" for an empty cell
    int transformedValue;  // = state, or -999999999 for "null"
};

class Dataset {
public:
    long nNodes;
    long nCases;
    float* data;  // variable j of case i at data[i * nNodes + j]
    long targetVar;
    std::vector<std::string> nodeNames;
    std::vector<int> ns;  // -1 for a numeric variable
    std::vector<int> nodeOrder;
    std::vector<stateMap> stateMaps;

    Dataset();
    Dataset(long nNodes, long nCases);
    ~Dataset();
    Dataset(const Dataset&) = delete;
    Dataset& operator=(const Dataset&) = delete;

    void setSize(long nNodes, long nCases);
    void getSize(long& nNodes, long& nCases);
    void setTargetVar(long var);
    void getTargetVar(long& var);

    void getOneNode(float* out, long var);
    void setOneNode(float* in, long var);
    void getOneSamp(float* out, long sample);
    void setOneSamp(float* in, long sample);

    void setNodeName(std::vector<std::string> names);
    void setNs(std::vector<int> ns);
    void getNs(std::vector<int>& out);

    void display();
    void view();
    void viewStateMapping();
    void summaryStatistics();

    // Loads a comma-separated file; header 0: every line is a case.
    void readCSV(const char* fileName, int header);

    void test();
};

// The missing value of a clinical cell.
constexpr float kMissingValue = -1e9f;

// Float to int as the processor's truncating conversion does: toward zero,
// and the value -2147483648 for NaN or anything outside the int range.
int float_to_int_truncated(float v);

// Writes the import result of the clinical data: the case count, then one
// line "%d %d" per case with its first and last column. Returns true; a
// file that cannot be written throws zelta_out::WriteFailure.
bool write_first_last_columns(Dataset& d, const char* fileName);

#endif
