// Configuration indexing, integer sets, state-pattern statistics and small
// helpers shared by every analysis.
#ifndef DBN_EXTRA_H
#define DBN_EXTRA_H

#include <sys/time.h>

#include <locale>
#include <string>
#include <vector>

// ---- configuration indexing -------------------------------------------
// index = sum_i x_i * w_i,  w_0 = 1,  w_{i+1} = w_i * s_i  (first fastest)
void conf2ind(int* states, long& index, std::vector<int> sizes);
void conf2ind(std::vector<int> states, long& index, std::vector<int> sizes);
// index over the first (weights.size()-1) state digit characters
void conf2ind_wq(const char* states, long& index, std::vector<long> weights);
void ind2conf(std::vector<int>& states, long index, std::vector<int> sizes);

// ---- integer sets -------------------------------------------------------
void set_minus(std::vector<int>& out, std::vector<int>& a, std::vector<int>& b);
void set_minus2(std::vector<int>& out, const std::vector<int>& a, const std::vector<int>& b);
// In place: a becomes what set_minus(out, a, {key}) leaves in out (sorted,
// less one occurrence of key and every -1), and what set_minus2(out, a, b)
// leaves; for a sorted (erase_one) or strictly ascending (erase_all) a,
// without a second list of a's size.
void erase_one(std::vector<int>& a, int key);
void erase_all(std::vector<int>& a, const std::vector<int>& b);
void set_copy(std::vector<int>& out, std::vector<int> in);
int binarySearch(std::vector<int> v, int key);

// ---- state-pattern statistics ------------------------------------------
double hamming_dis(const char* a, const char* b, int n);
int hamming_threshold(const char* a, const char* b, int n, int t);
int vector_norm(const char* a, int n);
double matching_coef(const char* a, const char* b, int n);
double corrcoef(const char* a, const char* b, int n);

// ---- numerics -------------------------------------------------------------
double gammaln(double x);
double normalized_entropy(std::vector<double> p);
float median_function(float* p, int n);
void variable_summary(float* x, int n, float& mean, float& sd, float& min,
                      float& max, float& median, int& missing);
bool is_missing(float x);  // |x + 1e9| <= 1e-5 in single precision

// ---- random draws (the C library stream) ----------------------------------
double unif();
int unif(int a);

// ---- time, text and files ---------------------------------------------------
double running_time(timeval start, timeval end);
void choppy(char* s);
bool checkNumeric(std::string s);
void ltrim(std::string& s, const std::locale& loc);
void rtrim(std::string& s, const std::locale& loc);
void btrim(std::string& s, const std::locale& loc);
void dbn_fexists(const char* path);

#endif
