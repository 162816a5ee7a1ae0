#include "runManifest.h"

#include <unistd.h>

#include <fstream>
#include <sstream>

#include "checkedFile.h"
#include "outputTransaction.h"

namespace zelta_out {

const char* const kManifestName = "zelta_run.json";

namespace {

std::string json_string(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

std::string utc(std::time_t t) {
    char buf[32];
    std::tm tm {};
    gmtime_r(&t, &tm);
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

std::vector<std::string> study_list_images(const std::string& listFile) {
    std::ifstream in(listFile);
    std::vector<std::string> images;
    std::string line;
    bool table = false;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string id, file, fv;
        if (!(words >> id >> file)) continue;
        if (!table) {
            table = id == "id" && file == "file";
            continue;
        }
        images.push_back(file);
    }
    return images;
}

void write_run_manifest(const RunInfo& run) {
    const auto files = outputs();
    std::ostringstream j;
    j << "{\n";
    j << "  \"command\": " << json_string(run.command) << ",\n";
    j << "  \"arguments\": [";
    for (size_t i = 0; i < run.arguments.size(); ++i) j << (i ? ", " : "") << json_string(run.arguments[i]);
    j << "],\n";
    j << "  \"settings\": {";
    bool first = true;
    for (const auto& s : run.settingsFiles) {
        if (::access(s.c_str(), R_OK) != 0) continue;
        j << (first ? "" : ",") << "\n    " << json_string(s) << ": " << json_string(file_text(s));
        first = false;
    }
    j << (first ? "" : "\n  ") << "},\n";
    j << "  \"seed\": " << (run.seed.empty() ? "null" : json_string(run.seed)) << ",\n";
    j << "  \"threads\": " << run.threads << ",\n";
    j << "  \"version\": " << json_string(run.version) << ",\n";
    j << "  \"start\": " << json_string(utc(run.start)) << ",\n";
    j << "  \"end\": " << json_string(utc(std::time(nullptr))) << ",\n";
    j << "  \"inputs\": [";
    for (size_t i = 0; i < run.inputs.size(); ++i) j << (i ? ", " : "") << json_string(run.inputs[i]);
    j << "],\n";
    j << "  \"files\": [";
    for (size_t i = 0; i < files.size(); ++i)
        j << (i ? "," : "") << "\n    {\"name\": " << json_string(files[i].first)
          << ", \"bytes\": " << files[i].second << "}";
    j << (files.empty() ? "" : "\n  ") << "]\n}\n";
    write_text_file(kManifestName, j.str());
}

}  // namespace zelta_out
