// What the results of a run in chunks read, from its scratch folder: the soma label, extension
// label and coarse map stores, the element type of raw.zarr, the block maxima of the statistics
// pass (clipped as the image is) and the histogram counts of the extension class pass. A map
// store the stages did not leave in the folder is written there from the stage's map.
#pragma once

#include "driver/run.hpp"
#include "platform/imaging/block_maxima.hpp"
#include "platform/io/chunk_store.hpp"
#include "results/store_sources.hpp"

namespace glia::chunked {

class ResultStores {
 public:
  // `run` has run its passes (run.chunked) and its stages; it must outlive the stores.
  explicit ResultStores(const RunState& run);
  ResultStores(const ResultStores&) = delete;
  ResultStores& operator=(const ResultStores&) = delete;

  [[nodiscard]] const ResultSources& sources() const { return sources_; }

 private:
  ChunkStore soma_labels_;
  ChunkStore extension_labels_;
  ChunkStore coarse_map_;
  BlockMaxima maxima_;
  StoreSources sources_;
};

}  // namespace glia::chunked
