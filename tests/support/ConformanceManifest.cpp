/*
 * Finds the conformance folder, tells whether its files are mandatory, and reads tab-separated
 * manifests into rows keyed by column name.
 */
#include "support/ConformanceManifest.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <utility>

namespace audiodec::test {

std::string ConformanceDir(const std::string& configured) {
    const char* fromEnvironment = std::getenv("AUDIODEC_CONFORMANCE_DIR");
    // An empty variable counts as unset.
    if (fromEnvironment != nullptr && *fromEnvironment != '\0') {
        return fromEnvironment;
    }
    return configured;
}

bool ConformanceRequired() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string(ci) == "true";
}

std::vector<ManifestRow> ReadManifest(const std::string& path) {
    std::ifstream in(path);
    std::vector<ManifestRow> rows;
    std::vector<std::string> columns;
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> cells;
        std::stringstream split(line);
        std::string cell;
        while (std::getline(split, cell, '\t')) {
            cells.push_back(cell);
        }
        // The first line that has cells names the columns.
        if (columns.empty()) {
            columns = std::move(cells);
            continue;
        }
        ManifestRow row;
        // Cells beyond the columns are dropped, and a short line leaves its last columns out of
        // the row. An empty cell at the line's end is also left out, since getline yields nothing
        // after the final tab.
        for (size_t i = 0; i < columns.size() && i < cells.size(); ++i) {
            row[columns[i]] = std::move(cells[i]);
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace audiodec::test
