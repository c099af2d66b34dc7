#include "results/results_tables.hpp"

#include <cstdint>

#include "platform/system/csv_field.hpp"
#include "platform/system/exact_decimal.hpp"
#include "platform/system/number_format.hpp"

namespace glia::results_tables {
namespace {

// One row of fields, as values.
class Row {
 public:
  Row& operator<<(std::string_view text) {
    fields_.emplace_back(std::string(text));
    return *this;
  }
  Row& operator<<(std::int64_t value) {
    fields_.emplace_back(value);
    return *this;
  }
  Row& operator<<(double value) {
    fields_.emplace_back(value);
    return *this;
  }
  template <class T>
  Row& operator<<(const std::optional<T>& value) {
    if (value) return *this << *value;
    fields_.emplace_back();
    return *this;
  }
  // `count` empty fields: values that could not be measured.
  void Empty(std::size_t count) { fields_.insert(fields_.end(), count, Field()); }

  void AppendTo(ValueTable& table) { table.rows.push_back(std::move(fields_)); }

 private:
  std::vector<Field> fields_;
};

std::string FieldText(const Field& field) {
  if (const auto* value = std::get_if<std::int64_t>(&field)) return std::to_string(*value);
  if (const auto* value = std::get_if<double>(&field)) return ShortestDecimal(*value);
  if (const auto* text = std::get_if<std::string>(&field)) return CsvField(*text);
  return std::string();
}

void AppendLine(const std::vector<std::string>& fields, std::string& text) {
  for (std::size_t k = 0; k < fields.size(); ++k) text += (k == 0 ? "" : ",") + fields[k];
  text += "\n";
}

std::optional<double> InMicrometres(const SkeletonTree& tree,
                                    const std::optional<VoxelSize>& voxel_size_um) {
  if (!voxel_size_um) return std::nullopt;
  return tree.Length(voxel_size_um);
}

// A count of voxels times the voxel volume, formed from the decimal sizes.
double VolumeUm3(std::int64_t voxels, const VoxelSize& size) {
  const double factors[] = {double(voxels), size.depth, size.row, size.col};
  return exact_decimal::Product(factors);
}

// A yes-or-no column: 1 or 0, so that a mean over cells is the share of those flagged.
std::int64_t Flag(bool set) { return set ? 1 : 0; }

double Mean(const std::vector<std::int64_t>& values) {
  std::int64_t sum = 0;
  for (const std::int64_t v : values) sum += v;
  return double(sum) / double(values.size());
}

// A column name with the unit of the results: _um, _um2 and _um3 become _vx, _vx2 and _vx3
// without a voxel size.
std::string InUnit(std::string name, bool in_micrometres) {
  const std::size_t at = name.rfind("_um");
  if (!in_micrometres && at != std::string::npos) name.replace(at, 3, "_vx");
  return name;
}

}  // namespace

std::vector<std::string> MorphologyColumns(bool in_micrometres) {
  std::vector<std::string> names;
  for (const char* name :
       {"process_length_um", "primary_processes", "branch_points", "terminal_points",
        "max_branch_order", "max_path_distance_um", "max_extent_um", "sholl_max_intersections",
        "sholl_critical_radius_um", "sholl_sum_intersections", "sholl_ending_radius_um",
        "territory_volume_um3", "territory_area_um2", "territory_to_soma_volume",
        "soma_surface_um2", "soma_sphericity"})
    names.push_back(InUnit(name, in_micrometres));
  return names;
}

std::string CsvText(const ValueTable& table) {
  std::vector<std::string> fields;
  for (const std::string& name : table.columns) fields.push_back(CsvField(name));
  std::string text;
  AppendLine(fields, text);
  for (const std::vector<Field>& row : table.rows) {
    fields.clear();
    for (const Field& field : row) fields.push_back(FieldText(field));
    AppendLine(fields, text);
  }
  return text;
}

ValueTable SomasTable(const SomaList& somas, const ExtensionList& extensions,
                      const std::vector<SkeletonTree>& trees,
                      const std::vector<CellMorphology>& cells, const std::vector<CellFlags>& flags,
                      const std::optional<VoxelSize>& voxel_size_um,
                      const std::array<std::int64_t, 3>& origin) {
  std::vector<std::string> names = {"uid",
                                    "voxels",
                                    "contour_voxels",
                                    "centroid_depth_vx",
                                    "centroid_row_vx",
                                    "centroid_col_vx",
                                    "volume_um3",
                                    "direct_extensions",
                                    "tree_extensions",
                                    "tree_end_points",
                                    "tree_skeleton_length_vx",
                                    "tree_skeleton_length_um"};
  for (std::string& name : MorphologyColumns(voxel_size_um.has_value()))
    names.push_back(std::move(name));
  for (const char* name : {"touches_lateral_edge", "touches_depth_edge", "edge_distance_um",
                           "has_tree", "skeleton_share"})
    names.push_back(InUnit(name, voxel_size_um.has_value()));
  ValueTable table{std::move(names), {}};
  for (std::size_t s = 0; s < somas.size(); ++s) {
    const auto& soma = somas[s];
    const std::int64_t voxels = soma->n_sites();
    std::int64_t tree_end_points = 0;
    SkeletonTree::JoinCountTable joins{};
    const std::vector<GlialComponent*> tree = soma->Extensions();
    for (const GlialComponent* record : tree) {
      const std::size_t k = attachments::PositionOf(extensions, record->uid);
      tree_end_points += std::int64_t(extensions[k]->end_points.size());
      const SkeletonTree::JoinCountTable counts = trees[k].JoinCounts();
      for (std::size_t j = 0; j < joins.size(); ++j) joins[j] += counts[j];
    }
    const double length_vx = SkeletonTree::LengthOf(joins, std::nullopt);
    const double length_um = SkeletonTree::LengthOf(joins, voxel_size_um);
    Row row;
    row << soma->uid << voxels << std::int64_t(soma->contour_points.size());
    const std::array<const std::vector<std::int64_t>*, 3> axes{
        &soma->sites.depths(), &soma->sites.rows(), &soma->sites.cols()};
    for (std::size_t axis = 0; axis < 3; ++axis)
      row << (voxels > 0 ? std::optional<double>(double(origin[axis]) + Mean(*axes[axis]))
                         : std::nullopt);
    row << (voxel_size_um ? std::optional<double>(VolumeUm3(voxels, *voxel_size_um)) : std::nullopt)
        << std::int64_t(soma->extensions.size()) << std::int64_t(tree.size()) << tree_end_points
        << length_vx << (voxel_size_um ? std::optional<double>(length_um) : std::nullopt);
    const CellMorphology& cell = cells[s];
    const BranchingMeasures& b = cell.branching;
    if (cell.Failed(CellPart::tree))
      row.Empty(11);
    else
      row << b.process_length << b.primary_processes << b.branch_points << b.terminal_points
          << b.max_branch_order << b.max_path_distance << b.max_extent
          << cell.sholl.max_intersections << cell.sholl.critical_radius
          << cell.sholl.sum_intersections << cell.sholl.ending_radius;
    if (cell.Failed(CellPart::territory))
      row.Empty(3);
    else
      row << cell.territory_volume << cell.territory_area << cell.territory_to_soma_volume;
    if (cell.Failed(CellPart::surface))
      row.Empty(2);
    else
      row << cell.soma_shape.surface << cell.soma_shape.sphericity;
    const CellFlags& flag = flags[s];
    row << Flag(flag.touches_lateral_edge) << Flag(flag.touches_depth_edge) << flag.edge_distance
        << Flag(flag.has_tree) << flag.skeleton_share;
    row.AppendTo(table);
  }
  return table;
}

ValueTable ShollTable(const SomaList& somas, const std::vector<CellMorphology>& cells,
                      const std::optional<VoxelSize>& voxel_size_um) {
  ValueTable table{{"soma_uid", InUnit("radius_um", voxel_size_um.has_value()), "intersections"},
                   {}};
  // Every profile runs to the radii of the longest, 0 past its own, so that a mean over the
  // rows of one radius is a mean over every cell. A cell whose tree could not be measured has
  // no profile and no row: padded, it would count as one without processes.
  const std::vector<double>* radii = nullptr;
  for (const CellMorphology& cell : cells)
    if (radii == nullptr || cell.sholl.radii.size() > radii->size()) radii = &cell.sholl.radii;
  if (radii == nullptr) return table;
  for (std::size_t s = 0; s < somas.size(); ++s) {
    if (cells[s].Failed(CellPart::tree)) continue;
    const std::vector<std::int64_t>& intersections = cells[s].sholl.intersections;
    for (std::size_t k = 0; k < radii->size(); ++k) {
      Row row;
      row << somas[s]->uid << (*radii)[k]
          << (k < intersections.size() ? intersections[k] : std::int64_t{0});
      row.AppendTo(table);
    }
  }
  return table;
}

ValueTable ExtensionsTable(const ExtensionList& extensions, const std::vector<SkeletonTree>& trees,
                           const std::vector<std::optional<AttachmentRecord>>& attachments,
                           const std::optional<VoxelSize>& voxel_size_um) {
  ValueTable table{{"uid", "soma_uid", "parent_uid", "parent_kind", "phase", "voxels", "end_points",
                    "skeleton_length_vx", "skeleton_length_um", "path_steps",
                    "path_weighted_length", "mean_scale"},
                   {}};
  for (std::size_t k = 0; k < extensions.size(); ++k) {
    const Extension& extension = *extensions[k];
    const std::optional<AttachmentRecord>& a = attachments[k];
    std::vector<double> scales;
    scales.reserve(extension.scales.size());
    for (const float scale : extension.scales) scales.push_back(exact_decimal::OfFloat(scale));
    Row row;
    row << extension.uid << extension.soma_uid
        << (a ? std::optional<std::int64_t>(a->parent->uid) : std::nullopt)
        << (a ? std::optional<std::string_view>(a->parent_is_soma ? "soma" : "extension")
              : std::nullopt)
        << (a ? std::optional<std::int64_t>(a->phase) : std::nullopt) << extension.n_sites()
        << std::int64_t(extension.end_points.size()) << trees[k].Length()
        << InMicrometres(trees[k], voxel_size_um)
        << (a ? std::optional<std::int64_t>(a->steps) : std::nullopt)
        << (a ? std::optional<double>(a->weighted_length) : std::nullopt)
        << (extension.scales.empty() ? std::nullopt
                                     : std::optional<double>(exact_decimal::Mean(scales)));
    row.AppendTo(table);
  }
  return table;
}

}  // namespace glia::results_tables
