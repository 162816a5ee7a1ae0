/*
 * Streams the file through a string buffer in binary, bytes unchanged.
 */
#include "wholeFile.h"

#include <fstream>
#include <sstream>

std::string read_whole_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    if (in) all << in.rdbuf();
    return all.str();
}
