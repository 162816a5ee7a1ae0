// The messages of one node in loopy belief propagation, one per neighbour,
// each a vector over the K cluster states; and the two small vector helpers
// of the message update.
#ifndef MRF_LBP_MESSAGE_H
#define MRF_LBP_MESSAGE_H

#include <vector>

class LbpMessage {
public:
    int nStates;     // K, the number of states of every message
    int nMessages;   // number of messages (the node's number of neighbours)
    double* values;  // message j at values[j*K] .. values[j*K + K-1]

    LbpMessage();
    LbpMessage(int nStates, int nMessages);
    ~LbpMessage();
    LbpMessage(const LbpMessage&) = delete;
    LbpMessage& operator=(const LbpMessage&) = delete;

    // Resizes to nMessages messages of nStates values, every value 1.0.
    void setSize(int nStates, int nMessages);
    void getSize(int& nStates, int& nMessages);
    // One line per state: that state's value in every message, each
    // followed by a blank.
    void display();
    // Divides every message by the sum of its values.
    void normalize();
    // Copies the first K values of v into message j.
    void setMessage(const std::vector<double>& v, int j);
    // out[s] = product over the messages j != i of message j's value s.
    void prod_without_i(std::vector<double>& out, int i);
    // out[s] = product over all messages of their value s.
    void prod(std::vector<double>& out);
    // out = the value of state s in every message, in message order.
    void getRow(std::vector<double>& out, int s);
    // out = the K values of message j.
    void getMessage(std::vector<double>& out, int j);
};

// Element-wise product: out[i] = a[i] * b[i] for i < a's length.
void vector_dot_vector(const std::vector<double>& a, const std::vector<double>& b,
                       std::vector<double>& out);

// M holds R = |M| / |v| rows stored column by column:
// out[i] = sum_{k < |v|} M[i + k*R] * v[k], i = 0..R-1.
void matrix_prod_vector(const std::vector<double>& M, const std::vector<double>& v,
                        std::vector<double>& out);

#endif
