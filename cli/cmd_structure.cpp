// zelta structure: learn a network over the regions and the function
// variable from the region-state table, train it, and write it in the BNT
// and XDSL forms.
#include <climits>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "outputTransaction.h"
#include "command.h"
#include "dbnBN.h"
#include "dbnSamples.h"
#include "regionStateTable.h"

namespace {

// Regions and fv as nodes, subjects as cases; a node has 1 + its largest
// state seen, and at least two states.
void buildMatrix(const StateTable& t, Samples& s) {
    s.setSize(t.rows, t.cases);
    std::vector<int> sizes;
    for (int r = 0; r < t.rows; ++r) {
        int top = 1;
        for (int c = 0; c < t.cases; ++c) {
            s.setPoint(static_cast<char>('0' + t.values[r][c]), r, c);
            if (t.values[r][c] > top) top = t.values[r][c];
        }
        sizes.push_back(top + 1);
    }
    s.setNs(sizes);
}

zelta_cli::Registration reg(
    "structure", "learn a network over the regions and the fv of a region-state table",
    [](CLI::App& sub) -> zelta_cli::Runner {
        auto table = std::make_shared<std::string>("roi_output_data.txt");
        sub.add_option("--table", *table, "region-state table (default roi_output_data.txt)");
        return [table]() {
            StateTable t;
            std::string why;
            if (!readStateTable(*table, t, why)) {
                zelta_cli::note(why);
                return 1;
            }
            Samples s;
            buildMatrix(t, s);
            BN bn;
            struct_learning(bn, s);
            bn.getSuffStat(s);
            bn.paramLearning(s);
            bn.toFileBNT("structure.zelta");
            bn.toFileXDSL("structure.xdsl");
            if (!zelta_out::written("structure.zelta") || !zelta_out::written("structure.xdsl")) {
                zelta_cli::note("cannot write structure.zelta and structure.xdsl here");
                return 1;
            }
            zelta_cli::note("learned a network of " + std::to_string(t.rows) + " nodes over " +
                            std::to_string(t.cases) + " subjects from " + *table +
                            "; wrote structure.zelta and structure.xdsl");
            return 0;
        };
    });

}  // namespace
