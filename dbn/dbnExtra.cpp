// State-pattern comparisons, ln Gamma, summaries, random draws from the C
// library stream, and small text and file helpers.
#include "dbnExtra.h"
#include "trace.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// ---- state-pattern statistics ------------------------------------------

// (sum_i |a_i - b_i|) / n
double hamming_dis(const char* a, const char* b, int n) {
    int sum = 0;
    for (int i = 0; i < n; i++) sum += std::abs(a[i] - b[i]);
    return (double)sum / n;
}

// 1 when sum_i |a_i - b_i| > t
int hamming_threshold(const char* a, const char* b, int n, int t) {
    int sum = 0;
    for (int i = 0; i < n; i++) sum += std::abs(a[i] - b[i]);
    return sum > t ? 1 : 0;
}

// sum_i |a_i - '0'|: the number of active subjects of a 0/1 pattern
int vector_norm(const char* a, int n) {
    int sum = 0;
    for (int i = 0; i < n; i++) sum += std::abs(a[i] - '0');
    return sum;
}

// #{i : a_i = b_i} / n
double matching_coef(const char* a, const char* b, int n) {
    int same = 0;
    for (int i = 0; i < n; i++)
        if (a[i] == b[i]) same++;
    return (double)same / n;
}

// Pearson correlation with population moments:
//   r = (E[xy] - mx*my) / (sx*sy),  r = 0 when sx or sy is 0
double corrcoef(const char* a, const char* b, int n) {
    double sx = 0, sy = 0, sxy = 0;
    for (int i = 0; i < n; i++) {
        double x = a[i] - '0';
        double y = b[i] - '0';
        sx += x;
        sy += y;
        sxy += x * y;
    }
    double mx = sx / n;
    double my = sy / n;
    sxy = sxy / n;
    double vx = 0, vy = 0;
    for (int i = 0; i < n; i++) {
        double dx = (a[i] - '0') - mx;
        double dy = (b[i] - '0') - my;
        vx += dx * dx;
        vy += dy * dy;
    }
    vx = vx / n;
    vy = vy / n;
    double sdx = std::sqrt(vx);
    double sdy = std::sqrt(vy);
    if (sdx == 0 || sdy == 0) return 0.0;
    return (sxy - mx * my) / (sdx * sdy);
}

// ---- numerics -------------------------------------------------------------

// Lanczos approximation (gamma = 5, six terms):
//   t = x + 5.5 - (x + 0.5) ln(x + 5.5)
//   ser = c_0 + sum_{j=1..6} c_j / (x + j)
//   ln Gamma(x) = -t + ln(sqrt(2 pi) * ser / x)
double gammaln(double x) {
    static const double c[6] = {76.18009172947146,     -86.50532032941678,
                                24.01409824083091,     -1.231739572450155,
                                0.001208650973866179, -5.395239384953e-6};
    double t = x + 5.5;
    t = t - (x + 0.5) * std::log(t);
    double ser = 1.000000000190015;
    for (int j = 0; j < 6; j++) ser = ser + c[j] / (x + (j + 1));
    return -t + std::log(2.5066282746310005 * ser / x);
}

// H = -sum_i p_i log2 p_i, divided by log2 n
double normalized_entropy(std::vector<double> p) {
    double sum = 0;
    for (double pi : p) sum = sum + pi * (std::log(pi) / std::log(2.0));
    double h = -sum;
    return h / (std::log((double)p.size()) / std::log(2.0));
}

// Exchange sort ascending in place, then the middle value (odd n) or the
// mean of the two middle values in single precision (even n).
float median_function(float* p, int n) {
    for (int i = 0; i < n - 1; i++)
        for (int j = i + 1; j < n; j++)
            if (p[j] < p[i]) {
                float t = p[i];
                p[i] = p[j];
                p[j] = t;
            }
    if (n % 2 == 1) return p[n / 2];
    return (p[n / 2] + p[n / 2 - 1]) * 0.5f;
}

bool is_missing(float x) {
    float shifted = x + 1e9f;
    return std::fabs(shifted) <= 1e-5;
}

// Summary of the present (not missing) values, all in single precision:
//   mean = sum x / m,  sd = sqrt(sum (x - mean)^2 / (m - 1)),  m = present count
// median = mean when sd is exactly 0, else the median of the present values.
void variable_summary(float* x, int n, float& mean, float& sd, float& min, float& max,
                      float& median, int& missing) {
    missing = 0;
    for (int i = 0; i < n; i++)
        if (is_missing(x[i])) missing++;
    const float present = (float)(n - missing);

    float sum = 0.0f;
    for (int i = 0; i < n; i++)
        if (!is_missing(x[i])) sum = sum + x[i];
    mean = sum / present;

    float ss = 0.0f;
    for (int i = 0; i < n; i++)
        if (!is_missing(x[i])) {
            float d = x[i] - mean;
            ss = ss + d * d;
        }
    sd = std::sqrt(ss / (present - 1.0f));

    min = x[0];
    max = x[0];
    bool first = true;
    for (int i = 0; i < n; i++) {
        if (is_missing(x[i])) continue;
        if (first || x[i] < min) min = x[i];
        if (first || x[i] > max) max = x[i];
        first = false;
    }

    // The present values, in index order, for the median. With none present
    // there is no middle value: the median is the mean (NaN) as for sd = 0.
    int m = 0;
    for (int i = 0; i < n; i++)
        if (!is_missing(x[i])) x[m++] = x[i];
    if (sd == 0.0f || m == 0)
        median = mean;
    else
        median = median_function(x, m);
}

// ---- random draws (the C library stream) ----------------------------------

// rand() / 2147483646: may exceed 1 by about 4.7e-10 at the largest rand()
double unif() { return rand() / 2147483646.0; }

// floor(rand() / 2147483646 * a), clamped into 0..a-1 (0 when a <= 1)
int unif(int a) {
    double k = std::floor(rand() / 2147483646.0 * a);
    if (k >= a) k = a - 1.0;
    if (k < 0) k = 0;
    return (int)k;
}

// ---- time, text and files ---------------------------------------------------

double running_time(timeval start, timeval end) {
    double e = end.tv_sec + end.tv_usec * 1e-6;
    double s = start.tv_sec + start.tv_usec * 1e-6;
    return e - s;
}

void choppy(char* s) {
    char* lf = std::strchr(s, '\n');
    if (lf) *lf = '\0';
}

// A plain unsigned decimal: digits only, or digits and exactly one '.'
bool checkNumeric(std::string s) {
    std::size_t len = std::strlen(s.c_str());
    std::size_t digits = 0, points = 0;
    for (std::size_t i = 0; i < len; i++) {
        if (s[i] >= '0' && s[i] <= '9') digits++;
        if (s[i] == '.') points++;
    }
    return len == digits || (points == 1 && len == digits + 1);
}

void ltrim(std::string& s, const std::locale& loc) {
    std::size_t i = 0;
    while (i < s.size() && std::isspace(s[i], loc)) i++;
    s.erase(0, i);
}

void rtrim(std::string& s, const std::locale& loc) {
    std::size_t n = s.size();
    while (n > 0 && std::isspace(s[n - 1], loc)) n--;
    s.erase(n);
}

void btrim(std::string& s, const std::locale& loc) {
    ltrim(s, loc);
    rtrim(s, loc);
}

void dbn_fexists(const char* path) {
    FILE* f = std::fopen(path, "r");
    if (!f) {
        trace_printf("error: File %s does not exist\n", path);
        std::exit(1);
    }
    std::fclose(f);
}
