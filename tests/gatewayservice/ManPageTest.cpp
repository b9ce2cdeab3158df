// The manual page lists the options the service takes, no more and no fewer: each item
// tag of its option list (the line after ".TP") against the program's own table.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "gatewayservice/ServiceOptions.h"

namespace {

// The options named in the page's item tags: "\-\-baud" as "--baud".
std::set<std::string> tagOptions(const std::string& page) {
    std::istringstream in(page);
    std::set<std::string> names;
    bool tag = false;
    for (std::string line; std::getline(in, line);) {
        if (tag && line.starts_with(".B")) {
            std::string plain;
            for (std::size_t i = 0; i < line.size(); ++i)
                if (line.compare(i, 2, "\\-") == 0) {
                    plain += '-';
                    ++i;
                } else {
                    plain += line[i];
                }
            // Each word that begins with a dash, after a blank or a quote or at the start.
            for (std::size_t at = 0; at < plain.size(); ++at) {
                const bool starts = at == 0 || plain[at - 1] == ' ' || plain[at - 1] == '"';
                if (!starts || plain[at] != '-') continue;
                std::size_t end = at;
                while (end < plain.size() && (plain[end] == '-' || (plain[end] >= 'a' && plain[end] <= 'z')))
                    ++end;
                if (end > at + 1) names.insert(plain.substr(at, end - at));
                at = end;
            }
        }
        tag = line == ".TP";
    }
    return names;
}

TEST(GatewayManPage, ListsEveryOptionOfTheTableAndNoOther) {
    std::ifstream file(KRV_GATEWAY_MAN_PAGE);
    ASSERT_TRUE(file) << KRV_GATEWAY_MAN_PAGE;
    std::stringstream page;
    page << file.rdbuf();
    std::set<std::string> listed = tagOptions(page.str());
    // The short aliases are tagged beside their long names.
    listed.erase("-v");
    listed.erase("-h");
    const std::vector<std::string> names = gatewayservice::optionNames();
    const std::set<std::string> taken(names.begin(), names.end());
    EXPECT_EQ(listed, taken);
    EXPECT_TRUE(taken.count("--baud") && taken.count("--read-only") && taken.count("--version"));
}

}  // namespace
