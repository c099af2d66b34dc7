#include "driver/parameter_table.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace glia::parameter_table {
namespace {

using enum kind_t;
using enum need_t;

// New parameters go here, in the place where --help should list them.
constexpr std::array parameters_c{
    parameter_t{"data_path", string, required, "",
                "the volume file; a relative path is taken from the working folder"},
    parameter_t{"with_plot", switch_value, defaulted, "False",
                "build figures during the run and show them in the browser at the end"},
    parameter_t{"soma_low_c", number, required, "",
                "low soma threshold, as a fraction of the normalised range"},
    parameter_t{"soma_high_c", number, required, "", "high soma threshold, on the same scale"},
    parameter_t{"ext_low_c", number, required, "",
                "factor on the smallest positive enhanced value: low extension threshold"},
    parameter_t{"ext_high_c", number, required, "",
                "factor on the largest enhanced value: high extension threshold"},
    parameter_t{
        "soma_selem_c", array_2d, required, "",
        "the per-slice structuring element of the soma map, such as "
        "[[0, 1, 0], [1, 1, 1], [0, 1, 0]]; non-zero entries belong to it; at most 255 rows "
        "and 255 columns, and no larger than the analysed slice"},
    parameter_t{"max_straight_sq_dist_c", number, required, "",
                "bound, in voxels, on the distance from an extension end point to the nearest "
                "soma voxel and on the squared distance to each point it may be linked to"},
    parameter_t{"max_weighted_length_c", number, required, "",
                "largest weighted length of an accepted connection path"},
    parameter_t{"min_area_c", integer, required, "",
                "soma components of this many voxels or fewer are removed"},
    parameter_t{"in_parallel", switch_value, defaulted, "False",
                "compute the enhancement scales in worker processes"},
    parameter_t{"output_dir", string, optional, "",
                "folder to write label stacks, tables, SWC trees and summary.json into, "
                "created when needed"},
    parameter_t{"voxel_size", array_1d, optional, "",
                "[depth, row, column] size of a voxel in micrometres, for the results, each from "
                "1e-06 to 1000000.0; without it the calibration of the volume file, if any"},
    parameter_t{"strict", switch_value, defaulted, "False",
                "every warning is an error that stops the run with exit status 1"},
    parameter_t{"sholl_step_um", number, defaulted, "1.0",
                "step between the radii of the Sholl profiles of the results, a positive number: "
                "micrometres with a voxel size, voxels without one"},
    parameter_t{"region", array_2d, optional, "",
                "the analysed block as half-open index ranges [[d0, d1], [r0, r1], [c0, c1]] "
                "(depth, row, column), or \"all\" for the whole volume; without it all depths "
                "and the rows and columns from 512 on"},
    parameter_t{"channel", integer, optional, "",
                "the channel to analyse, from 1; needed when the file holds several"},
    parameter_t{"time_point", integer, optional, "",
                "the time point to analyse, from 1; needed when the file holds several"},
    parameter_t{"resolution_level", integer, optional, "",
                "the resolution level of an OME-Zarr or Imaris file, 0 (the full resolution) "
                "when not set"},
    parameter_t{"threads", integer, optional, "",
                "threads of the analysis, a positive integer, at most the processors this "
                "process may use; without it GLIALINK_THREADS, else every such processor; "
                "results are the same for any number"},
    parameter_t{"report", switch_value, defaulted, "True",
                "write report.html, a page of the results to open in a browser, and the SVG "
                "figures (figure_*.svg) with them"},
    parameter_t{"tracing", string, defaulted, "\"design\"",
                "how extensions are traced: \"design\" as the steps below default to, or "
                "\"sensitive\" for thin, faint and crossing processes (ext_min_size 20, "
                "ext_cleaning \"none\", ext_top_hat [2, 4, 4], smoothed_length and "
                "split_at_junctions True); a setting given on its own overrides the mode's"},
    parameter_t{"ext_min_size", integer, optional, "",
                "extension map components of this many voxels or fewer are removed; 100 "
                "unless the tracing mode sets another"},
    parameter_t{"ext_cleaning", array_2d, optional, "",
                "the per-slice footprint of the closing and opening of the extension map, or "
                "\"none\"; [[0, 1, 0], [1, 1, 1], [0, 1, 0]] unless the tracing mode sets "
                "another"},
    parameter_t{"ext_top_hat", array_1d, optional, "",
                "[depths, rows, columns] of the white top-hat window before the vesselness, "
                "each from 1 to 31; [2, 2, 2] unless the tracing mode sets another"},
    parameter_t{"smoothed_length", switch_value, optional, "",
                "process lengths, SWC trees and Sholl profiles along a smoothed centre line "
                "instead of the voxel steps; False unless the tracing mode sets it"},
    parameter_t{"split_at_junctions", switch_value, optional, "",
                "cut skeleton components at their junctions before attachment, so that each "
                "branch finds its own soma; False unless the tracing mode sets it"},
    parameter_t{"clip_percentile", number, optional, "",
                "a percentile above 50 and below 100, such as 99.99: the analysed block's values "
                "above it are lowered to it before the first stage, so that a few hot voxels do "
                "not set the soma range; without it nothing is clipped"},
};

constexpr std::size_t name_column_c = 26;
constexpr std::size_t help_width_c = 78;

// `text` broken between words into lines of at most `width` characters after `indent`
// spaces; the first line's indent is left to the caller.
std::string Wrapped(std::string_view text, std::size_t indent, std::size_t width) {
  std::string out;
  std::size_t column = indent;
  bool line_start = true;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find(' '), text.size());
    const std::string_view word = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    if (!line_start && column + 1 + word.size() > width) {
      out += '\n' + std::string(indent, ' ');
      column = indent;
      line_start = true;
    }
    if (!line_start) {
      out += ' ';
      ++column;
    }
    out += word;
    column += word.size();
    line_start = false;
  }
  return out;
}

// The meaning as a sentence on its own: capital first letter, final full stop.
std::string Sentence(std::string_view meaning) {
  std::string sentence(meaning);
  if (!sentence.empty())
    sentence.front() = static_cast<char>(std::toupper(static_cast<unsigned char>(sentence[0])));
  return sentence + '.';
}

std::string NeedText(const parameter_t& p) {
  switch (p.need) {
    case required:
      return "required";
    case defaulted:
      return "default " + std::string(p.default_value);
    default:
      return "optional";
  }
}

// Man page text: a backslash is written \e, a leading full stop or quote is escaped.
std::string Roff(std::string_view text) {
  std::string out;
  for (const char c : text) out += c == '\\' ? std::string("\\e") : std::string(1, c);
  if (!out.empty() && (out.front() == '.' || out.front() == '\'')) out.insert(0, "\\&");
  return out;
}

}  // namespace

std::span<const parameter_t> Parameters() { return parameters_c; }

const parameter_t* Find(std::string_view name) {
  const auto* entry = std::find_if(parameters_c.begin(), parameters_c.end(),
                                   [&](const parameter_t& p) { return p.name == name; });
  return entry == parameters_c.end() ? nullptr : entry;
}

std::string_view KindName(kind_t kind) {
  switch (kind) {
    case string:
      return "string";
    case switch_value:
      return "switch";
    case number:
      return "number";
    case integer:
      return "integer";
    case array_1d:
      return "1-D array";
    default:
      return "2-D array";
  }
}

std::string HelpSection() {
  std::string out;
  for (const parameter_t& p : parameters_c) {
    std::string meaning(p.meaning);
    if (p.need == optional) meaning = "optional: " + meaning;
    if (p.need == defaulted) meaning += "; default " + std::string(p.default_value);
    // A name too long for its column gets a line of its own.
    out += "  " + std::string(p.name);
    if (2 + p.name.size() + 1 > name_column_c)
      out += '\n' + std::string(name_column_c, ' ');
    else
      out += std::string(name_column_c - 2 - p.name.size(), ' ');
    out += Wrapped(meaning, name_column_c, help_width_c) + '\n';
  }
  out += "The parameters without a default and not marked optional are required.\n";
  return out;
}

std::string MarkdownTable() {
  std::string out = "| Parameter | Kind | Required or default | Meaning |\n|---|---|---|---|\n";
  for (const parameter_t& p : parameters_c) {
    std::string need = NeedText(p);
    if (p.need == defaulted) need = "default `" + std::string(p.default_value) + "`";
    out += "| `" + std::string(p.name) + "` | " + std::string(KindName(p.kind)) + " | " + need +
           " | " + std::string(p.meaning) + " |\n";
  }
  return out;
}

std::string ManPageEntries() {
  std::string out;
  for (const parameter_t& p : parameters_c) {
    std::string kind(KindName(p.kind));
    kind.front() = static_cast<char>(std::toupper(static_cast<unsigned char>(kind.front())));
    out += ".TP\n.B " + std::string(p.name) + "\n" +
           Roff(kind + ", " + NeedText(p) + ". " + Sentence(p.meaning)) + "\n";
  }
  return out;
}

}  // namespace glia::parameter_table
