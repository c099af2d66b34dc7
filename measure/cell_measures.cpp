#include "measure/cell_measures.hpp"

#include <string>

#include "morphology/smoothed_centre_line.hpp"
#include "platform/system/parallel.hpp"

namespace glia::cell_measures {
namespace {

// "soma <uid>: its <part> could not be measured (<reason>); <what is left empty>"
std::string Warning(std::int64_t uid, const CellFailure& failure) {
  const char* part = "";
  const char* left_empty = "";
  switch (failure.part) {
    case CellPart::tree:
      part = "tree";
      left_empty = "its branching and Sholl columns are left empty and it has no Sholl rows";
      break;
    case CellPart::territory:
      part = "territory";
      left_empty = "its territory columns are left empty";
      break;
    case CellPart::surface:
      part = "soma surface";
      left_empty = "its soma_surface and soma_sphericity columns are left empty";
      break;
  }
  return "soma " + std::to_string(uid) + ": its " + part + " could not be measured (" +
         failure.reason + "); " + left_empty;
}

}  // namespace

CellMeasures Measured(const SomaList& somas, const ExtensionList& extensions,
                      const std::vector<connection::AttachmentRecord>& attachments,
                      const Shape& shape, const VoxelSize& spacing, double sholl_step,
                      bool smoothed_length) {
  CellMeasures m;
  m.trees.reserve(extensions.size());
  for (const auto& extension : extensions) m.trees.emplace_back(extension->sites, shape);
  m.attached = attachments::ByExtension(extensions, attachments);
  m.cell_trees.resize(somas.size());
  m.cells.resize(somas.size());
  parallel::For(std::int64_t(somas.size()), 1, [&](std::int64_t first, std::int64_t last) {
    for (auto s = static_cast<std::size_t>(first); s < static_cast<std::size_t>(last); ++s) {
      const Soma& soma = *somas[s];
      const std::vector<CellNode> root{{cell_tree::Centroid(soma), {}, -1}};
      std::optional<std::string> unbuilt;
      m.cell_trees[s] = root;
      if (soma.has_extensions())
        unbuilt = cell_morphology::FailureOf(
            [&] { m.cell_trees[s] = cell_tree::Built(soma, extensions, m.trees, m.attached); });
      if (unbuilt) {
        m.cell_trees[s] = root;
        unbuilt = "the tree cannot be built: " + *unbuilt;
      } else if (smoothed_length) {
        m.cell_trees[s] = smoothed_centre_line::Smoothed(m.cell_trees[s], spacing);
      }
      m.cells[s] = cell_morphology::Measured(soma.sites, m.cell_trees[s], spacing, sholl_step);
      if (unbuilt) {
        m.cells[s].failures.push_back({CellPart::tree, *unbuilt});
        m.cells[s].failures.push_back({CellPart::territory, *unbuilt});
      }
    }
  });
  for (std::size_t s = 0; s < somas.size(); ++s)
    for (const CellFailure& failure : m.cells[s].failures)
      m.warnings.push_back(Warning(somas[s]->uid, failure));
  return m;
}

}  // namespace glia::cell_measures
