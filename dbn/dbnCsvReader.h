// The checked core of Dataset::readCSV, for callers that report a refused
// file themselves instead of ending the program.
#ifndef DBN_CSV_READER_H
#define DBN_CSV_READER_H

#include <string>

class Dataset;

// Loads the CSV file into `d` as Dataset::readCSV does, printing the same
// progress lines. On a refusal returns false with `report` holding what
// readCSV writes to standard output before it ends the program with status
// 1 (empty when the file cannot be opened); `d` is then unspecified.
bool read_csv_checked(Dataset& d, const char* fileName, int header, std::string& report);

#endif
