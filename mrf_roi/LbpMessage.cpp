/*
 * Keeps a node's messages in one heap block, message after message, and forms the products and
 * normalised values that belief propagation needs. setSize owns the allocation and resets every
 * value to 1.0, the neutral factor, so a message not yet set leaves the results of prod and
 * prod_without_i unchanged. setMessage and normalize work in the block itself, while the readers
 * copy into vectors of the caller. The two free functions keep no state.
 */
#include "LbpMessage.h"
#include "trace.h"


LbpMessage::LbpMessage() : nStates(0), nMessages(0), values(nullptr) {}

LbpMessage::LbpMessage(int nStates, int nMessages) : nStates(0), nMessages(0), values(nullptr)
{
    // The members must be zero and null by now, since setSize deletes the old block first.
    setSize(nStates, nMessages);
}

LbpMessage::~LbpMessage() { delete[] values; }

void LbpMessage::setSize(int nStates_, int nMessages_)
{
    nStates = nStates_ > 0 ? nStates_ : 0;
    nMessages = nMessages_ > 0 ? nMessages_ : 0;
    delete[] values;
    size_t n = static_cast<size_t>(nStates) * static_cast<size_t>(nMessages);
    values = new double[n];
    for (size_t i = 0; i < n; i++) values[i] = 1.0;
}

void LbpMessage::getSize(int& nStates_, int& nMessages_)
{
    nStates_ = nStates;
    nMessages_ = nMessages;
}

void LbpMessage::display()
{
    for (int s = 0; s < nStates; s++) {
        for (int j = 0; j < nMessages; j++) trace() << values[j * nStates + s] << " ";
        trace() << std::endl;
    }
}

void LbpMessage::normalize()
{
    for (int j = 0; j < nMessages; j++) {
        double* m = values + static_cast<size_t>(j) * nStates;
        double sum = 0.0;
        for (int s = 0; s < nStates; s++) sum += m[s];
        // Precondition: the message's sum is not zero.
        for (int s = 0; s < nStates; s++) m[s] = m[s] / sum;
    }
}

void LbpMessage::setMessage(const std::vector<double>& v, int j)
{
    // A longer v is accepted and its tail ignored; a rejected call leaves the block as it was.
    if (j < 0 || j >= nMessages || static_cast<int>(v.size()) < nStates) {
        messages() << "LbpMessage::setMessage: out of bound";
        return;
    }
    double* m = values + static_cast<size_t>(j) * nStates;
    for (int s = 0; s < nStates; s++) m[s] = v[s];
}

void LbpMessage::prod_without_i(std::vector<double>& out, int i)
{
    out.assign(static_cast<size_t>(nStates), 1.0);
    for (int j = 0; j < nMessages; j++) {
        if (j == i) continue;
        const double* m = values + static_cast<size_t>(j) * nStates;
        for (int s = 0; s < nStates; s++) out[s] = out[s] * m[s];
    }
}

// No message has index -1, so none is skipped.
void LbpMessage::prod(std::vector<double>& out) { prod_without_i(out, -1); }

void LbpMessage::getRow(std::vector<double>& out, int s)
{
    out.clear();
    if (s < 0 || s >= nStates) {
        messages() << "LbpMessage::getRow: out of bound";
        return;
    }
    for (int j = 0; j < nMessages; j++) out.push_back(values[j * nStates + s]);
}

void LbpMessage::getMessage(std::vector<double>& out, int j)
{
    out.clear();
    if (j < 0 || j >= nMessages) {
        messages() << "LbpMessage::getMessage: out of bound";
        return;
    }
    const double* m = values + static_cast<size_t>(j) * nStates;
    out.assign(m, m + nStates);
}

void vector_dot_vector(const std::vector<double>& a, const std::vector<double>& b,
                       std::vector<double>& out)
{
    out.clear();
    // The shorter input sets the length. out must be neither a nor b, because it is cleared before
    // they are read.
    size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; i++) out.push_back(a[i] * b[i]);
}

void matrix_prod_vector(const std::vector<double>& M, const std::vector<double>& v,
                        std::vector<double>& out)
{
    out.clear();
    if (v.empty()) return;
    // With 6 values in M and 2 in v there are 3 rows, and out[0] = M[0]*v[0] + M[3]*v[1].
    size_t rows = M.size() / v.size();
    for (size_t i = 0; i < rows; i++) {
        double sum = 0.0;
        for (size_t k = 0; k < v.size(); k++) sum += M[i + k * rows] * v[k];
        out.push_back(sum);
    }
}
