#include "results/records.hpp"

#include <utility>

#include "morphology/cell_morphology.hpp"
#include "platform/system/parallel.hpp"
#include "results/results.hpp"

namespace glia::results {
namespace {

std::vector<TableRecord> TablesOf(const Analysis& run, const CellMeasures& m,
                                  const std::optional<VoxelSize>& size,
                                  const std::vector<CellFlags>& flags) {
  const std::array<std::int64_t, 3>& origin = run.input.block.start;
  return {
      {somas_table_c, "one row per soma",
       results_tables::SomasTable(run.somas, run.extensions, m.trees, m.cells, flags, size,
                                  origin)},
      {sholl_table_c, "the Sholl profile of every soma",
       results_tables::ShollTable(run.somas, m.cells, size)},
      {extensions_table_c, "one row per extension",
       results_tables::ExtensionsTable(run.extensions, m.trees, m.attached, size)},
  };
}

std::vector<SwcTreeRecord> SwcTreesOf(const Analysis& run, const CellMeasures& measured,
                                      const ResultSources& sources,
                                      const std::optional<VoxelSize>& size) {
  const std::array<std::int64_t, 3>& origin = run.input.block.start;
  const auto has_tree = [&](std::size_t s) {
    return run.somas[s]->has_extensions() && measured.cell_trees[s].size() > 1;
  };
  // The trees' nodes with their radii, each soma on its own on the analysis threads.
  std::vector<std::vector<SwcNode>> nodes(run.somas.size());
  parallel::For(std::int64_t(run.somas.size()), 1, [&](std::int64_t first, std::int64_t last) {
    for (auto s = static_cast<std::size_t>(first); s < static_cast<std::size_t>(last); ++s)
      if (has_tree(s))
        nodes[s] = swc::SomaTree(*run.somas[s], measured.cell_trees[s], sources, size, origin);
  });
  std::vector<SwcTreeRecord> trees;
  for (std::size_t s = 0; s < run.somas.size(); ++s)
    if (has_tree(s)) trees.push_back({run.somas[s]->uid, std::move(nodes[s])});
  return trees;
}

}  // namespace

ResultRecords Records(const Analysis& run, CellMeasures measures, const ResultSources& sources) {
  ResultRecords records;
  records.calibration = Calibration(run.parameters, run.input.info.calibration);
  const std::optional<VoxelSize>& size = records.calibration.size_um;
  records.flags = cell_flags::Flagged(run.somas, run.extensions, sources.TreeLabels(),
                                      cell_morphology::Spacing(size));
  records.tables = TablesOf(run, measures, size, records.flags);
  records.swc_trees = SwcTreesOf(run, measures, sources, size);
  records.measures = std::move(measures);
  return records;
}

ResultRecords Records(const Analysis& run, CellMeasures measures) {
  return Records(run, std::move(measures), InMemorySources(run));
}

}  // namespace glia::results
