// TIFF stacks, ImageJ hyperstacks and OME-TIFF behind VolumeSource.
#include <algorithm>
#include <stdexcept>

#include "platform/io/format_readers.hpp"
#include "platform/io/tiff_io.hpp"
#include "platform/io/tiff_layouts.hpp"
#include "platform/system/quoted.hpp"

namespace glia {
namespace {

class TiffSource final : public VolumeReader {
 public:
  TiffSource(const std::filesystem::path& path, const VolumeSelection& selection) : path_(path) {
    const TiffStackHeader header = ReadTiffStackHeader(path);
    std::optional<TiffPlaneLayout> layout;
    try {
      layout = ImageJLayout(header.description, header.pages);
      if (layout && (layout->channels > 1 || layout->frames > 1))
        info_.format = "ImageJ hyperstack";
      if (!layout && (layout = OmeLayout(header.description, header.pages)))
        info_.format = "OME-TIFF";
    } catch (const std::runtime_error& error) {
      throw std::runtime_error("cannot read TIFF file " + Quoted(path) + ": " + error.what());
    }
    if (info_.format.empty()) {
      info_.format = "TIFF";
      info_.depths_are_pages = true;
      layout = TiffPlaneLayout{};
      layout->slices = header.pages;
      layout->pages.resize(static_cast<std::size_t>(header.pages));
      for (std::int64_t i = 0; i < header.pages; ++i)
        layout->pages[static_cast<std::size_t>(i)] = i;
    }
    layout_ = std::move(*layout);
    info_.channels = layout_.channels;
    info_.channel_names = layout_.channel_names;
    info_.channel_names.resize(
        std::min(static_cast<std::size_t>(layout_.channels), max_channel_names_c));
    info_.time_points = layout_.frames;
    volume_source_detail::ResolveSelection(path, selection, info_);
    info_.shape = {layout_.slices, header.rows, header.cols};
    info_.element_type = header.element_type;
    if (const std::optional<TiffCalibration> recorded = ReadTiffCalibration(path))
      info_.calibration = RecordedCalibration{recorded->voxel_size_um, recorded->source};
  }

  [[nodiscard]] const VolumeInfo& info() const override { return info_; }

  [[nodiscard]] AnyVolume Read(const Block& block) const override {
    std::vector<std::int64_t> ifds;
    for (std::int64_t z = block.start[0]; z < block.stop[0]; ++z)
      ifds.push_back(layout_.PageOf(info_.channel - 1, z, info_.time_point - 1));
    return ReadTiffPages(path_, ifds, block);
  }

 private:
  std::filesystem::path path_;
  TiffPlaneLayout layout_;
  VolumeInfo info_;
};

}  // namespace

std::unique_ptr<VolumeReader> OpenTiffSource(const std::filesystem::path& path,
                                             const VolumeSelection& selection) {
  return std::make_unique<TiffSource>(path, selection);
}

}  // namespace glia
