// What the results of a finished run are made of, measured once per run and kept with it: the
// voxel size, the measures and flags of every cell, the values of the tables and the nodes of
// the SWC trees. The result files, the report page and the Python module read these.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "measure/analysis.hpp"
#include "measure/cell_flags.hpp"
#include "measure/cell_measures.hpp"
#include "platform/core/voxel_size.hpp"
#include "results/result_sources.hpp"
#include "results/results_tables.hpp"
#include "results/swc.hpp"

namespace glia {

// The voxel size of the results and where it came from.
struct ResultsCalibration {
  std::optional<VoxelSize> size_um;
  // "parameter file", "ImageJ", "OME-XML", "OME-Zarr", "Imaris" or "none"
  std::string source = "none";
};

// One result table: its file name, what summary.json says it holds, and its values.
struct TableRecord {
  std::string name;
  std::string content;
  results_tables::ValueTable values;
};

// The SWC tree of one soma.
struct SwcTreeRecord {
  std::int64_t soma_uid = 0;
  std::vector<SwcNode> nodes;
};

struct ResultRecords {
  ResultsCalibration calibration;
  CellMeasures measures;
  std::vector<CellFlags> flags;     // one per soma, in its order
  std::vector<TableRecord> tables;  // somas.csv, sholl.csv, extensions.csv
  // Each soma with at least one extension whose tree could be built, in uid order.
  std::vector<SwcTreeRecord> swc_trees;
};

namespace results {

// The records of the finished `run` with the cells' `measures` (results::MeasuredCells): the
// flags read from the tree label planes of `sources`, the tables and the SWC nodes (their
// radii from `sources`), each soma's on the analysis threads.
[[nodiscard]] ResultRecords Records(const Analysis& run, CellMeasures measures,
                                    const ResultSources& sources);
// The same from the volumes the run holds (InMemorySources).
[[nodiscard]] ResultRecords Records(const Analysis& run, CellMeasures measures);

}  // namespace results
}  // namespace glia
