// A folder of the test's own, made with mkdtemp under $TMPDIR (or /tmp)
// and removed afterwards, so that test runs at once never meet.
#pragma once

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace keepline_test {

inline std::string makeTempFolder(const std::string& prefix) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != 0 ? base : "/tmp") + "/" + prefix + "-XXXXXX";
    return mkdtemp(&pattern[0]) != nullptr ? pattern : "";
}

// The names in a folder, sorted, without . and ..
inline std::vector<std::string> listFolder(const std::string& folder) {
    std::vector<std::string> names;
    DIR* d = opendir(folder.c_str());
    while (dirent* e = d == nullptr ? nullptr : readdir(d))
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
    if (d != nullptr) closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

class TempFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = makeTempFolder("keepline-test");
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override { ASSERT_EQ(std::system(("rm -rf '" + dir_ + "'").c_str()), 0); }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    void put(const std::string& name, const std::string& bytes) const {
        std::ofstream(path(name), std::ios::binary) << bytes;
    }
    std::string get(const std::string& name) const {
        std::ifstream in(path(name), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    std::vector<std::string> entries() const { return listFolder(dir_); }
    std::string dir_;
};

}  // namespace keepline_test
