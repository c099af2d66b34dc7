#include "platform/io/zarr_metadata.hpp"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>

namespace glia {
namespace {

using json = nlohmann::json;

constexpr std::int64_t max_extent_c = std::int64_t{1} << 40;
constexpr std::int64_t max_chunk_values_c = std::int64_t{1} << 28;

// Deeper nesting than any zarr or NGFF metadata has; copies and dumps of a JSON value
// recurse, so a value nested much deeper would overflow the stack.
constexpr int max_json_depth_c = 64;

json Parsed(const std::string& text, const char* what) {
  const json::parser_callback_t bounded = [&](int depth, json::parse_event_t, json&) {
    if (depth > max_json_depth_c)
      throw std::runtime_error(std::string(what) + " nests deeper than " +
                               std::to_string(max_json_depth_c) + " levels");
    return true;
  };
  try {
    return json::parse(text, bounded);
  } catch (const json::exception& error) {
    throw std::runtime_error(std::string(what) + " is not JSON (" + error.what() + ")");
  }
}

std::vector<std::int64_t> Extents(const json& value, const char* key) {
  if (!value.is_array() || value.empty() || value.size() > 5)
    throw std::runtime_error(std::string(".zarray ") + key + " is not a list of 1 to 5 extents");
  std::vector<std::int64_t> extents;
  for (const json& item : value) {
    if (!item.is_number_integer() || item.get<std::int64_t>() < 0 ||
        item.get<std::int64_t>() > max_extent_c)
      throw std::runtime_error(std::string(".zarray ") + key + " holds " + item.dump() +
                               ", not a usable extent");
    extents.push_back(item.get<std::int64_t>());
  }
  return extents;
}

void ReadDtype(const std::string& dtype, ZarrArray& array) {
  if (dtype.size() < 3 || (dtype[0] != '<' && dtype[0] != '>' && dtype[0] != '|'))
    throw std::runtime_error(".zarray dtype \"" + dtype + "\" is not read");
  const std::string kind = dtype.substr(1);
  struct Known {
    const char* name;
    ElementType type;
  };
  static const Known known[] = {
      {"u1", ElementType::uint8},   {"i1", ElementType::int8},   {"u2", ElementType::uint16},
      {"i2", ElementType::int16},   {"u4", ElementType::uint32}, {"i4", ElementType::int32},
      {"u8", ElementType::uint64},  {"i8", ElementType::int64},  {"f4", ElementType::float32},
      {"f8", ElementType::float64},
  };
  for (const Known& k : known)
    if (kind == k.name) {
      array.element_type = k.type;
      array.big_endian = dtype[0] == '>' && BytesOf(k.type) > 1;
      return;
    }
  throw std::runtime_error(".zarray dtype \"" + dtype +
                           "\" is not read (8 to 64-bit integers, 32 or 64-bit floats)");
}

// True when `value` is one of the values of `type` (any value for the float types).
bool FitsElementType(double value, ElementType type) {
  const auto within = [&](double low, double high) {
    return value >= low && value <= high && value == std::floor(value);
  };
  switch (type) {
    case ElementType::uint8:
      return within(0, 255);
    case ElementType::int8:
      return within(-128, 127);
    case ElementType::uint16:
      return within(0, 65535);
    case ElementType::int16:
      return within(-32768, 32767);
    case ElementType::uint32:
      return within(0, 4294967295.0);
    case ElementType::int32:
      return within(-2147483648.0, 2147483647.0);
    case ElementType::uint64:
      return within(0, 18446744073709549568.0);  // the largest double below 2^64
    case ElementType::int64:
      return within(-9223372036854775808.0, 9223372036854774784.0);
    case ElementType::float32:
    case ElementType::float64:
      return true;
  }
  return false;
}

}  // namespace

ZarrArray ParsedZarrArray(const std::string& json_text) {
  const json meta = Parsed(json_text, ".zarray");
  if (!meta.is_object()) throw std::runtime_error(".zarray is not a JSON object");
  if (meta.value("zarr_format", json()) != json(2))
    throw std::runtime_error(".zarray zarr_format is not 2");
  ZarrArray array;
  array.shape = Extents(meta.value("shape", json()), "shape");
  array.chunks = Extents(meta.value("chunks", json()), "chunks");
  if (array.chunks.size() != array.shape.size())
    throw std::runtime_error(".zarray chunks has " + std::to_string(array.chunks.size()) +
                             " extents, shape " + std::to_string(array.shape.size()));
  std::int64_t chunk_elements = 1;
  for (const std::int64_t c : array.chunks) {
    if (c < 1) throw std::runtime_error(".zarray chunks holds an extent below 1");
    // Checked before multiplying: the product of extents of up to 2^40 overflows.
    if (c > max_chunk_values_c / chunk_elements)
      throw std::runtime_error(".zarray chunks are larger than this program reads (2^28 values)");
    chunk_elements *= c;
  }
  const json dtype = meta.value("dtype", json());
  if (!dtype.is_string()) throw std::runtime_error(".zarray dtype is not a string");
  ReadDtype(dtype.get<std::string>(), array);
  if (meta.value("order", json("C")) != json("C"))
    throw std::runtime_error(".zarray order " + meta.value("order", json()).dump() +
                             " is not read (C order only)");
  const json filters = meta.value("filters", json());
  if (!filters.is_null() && !(filters.is_array() && filters.empty()))
    throw std::runtime_error(".zarray filters " + filters.dump() + " are not read");
  const json separator = meta.value("dimension_separator", json("."));
  if (separator == json("."))
    array.separator = '.';
  else if (separator == json("/"))
    array.separator = '/';
  else
    throw std::runtime_error(".zarray dimension_separator " + separator.dump() + " is not . or /");
  const json compressor = meta.value("compressor", json());
  if (!compressor.is_null()) {
    const json id = compressor.is_object() ? compressor.value("id", json()) : json();
    if (id == json("zlib"))
      array.compressor = ZarrCompressor::zlib;
    else if (id == json("gzip"))
      array.compressor = ZarrCompressor::gzip;
    else if (id == json("blosc"))
      array.compressor = ZarrCompressor::blosc;
    else if (id == json("zstd"))
      array.compressor = ZarrCompressor::zstd;
    else
      throw std::runtime_error(".zarray compressor " + compressor.dump() +
                               " is not read (none, zlib, gzip, blosc, zstd)");
  }
  const json fill = meta.value("fill_value", json());
  if (fill.is_number())
    array.fill_value = fill.get<double>();
  else if (fill == json("NaN"))
    array.fill_value = std::nan("");
  else if (fill == json("Infinity"))
    array.fill_value = HUGE_VAL;
  else if (fill == json("-Infinity"))
    array.fill_value = -HUGE_VAL;
  else if (!fill.is_null())
    throw std::runtime_error(".zarray fill_value " + fill.dump() + " is not read");
  if (!FitsElementType(array.fill_value, array.element_type))
    throw std::runtime_error(".zarray fill_value " + fill.dump() + " does not fit dtype " +
                             dtype.dump());
  return array;
}

NgffImage ParsedNgffImage(const std::string& json_text) {
  const json attributes = Parsed(json_text, ".zattrs");
  const json multiscales =
      attributes.is_object() ? attributes.value("multiscales", json()) : json();
  if (!multiscales.is_array() || multiscales.empty() || !multiscales[0].is_object())
    throw std::runtime_error(".zattrs has no multiscales list");
  const json& image = multiscales[0];
  NgffImage out;
  const json axes = image.value("axes", json());
  if (!axes.is_array() || axes.size() < 2 || axes.size() > 5)
    throw std::runtime_error(".zattrs multiscales axes is not a list of 2 to 5 axes");
  std::set<std::string> names;
  for (const json& axis : axes) {
    NgffAxis parsed;
    // NGFF 0.3 gave the axes as names only.
    const json name = axis.is_object() ? axis.value("name", json()) : axis;
    if (!name.is_string()) throw std::runtime_error(".zattrs has an axis without a name");
    parsed.name = name.get<std::string>();
    if (axis.is_object() && axis.value("unit", json()).is_string())
      parsed.unit = axis["unit"].get<std::string>();
    if (parsed.name.size() != 1 || std::string("tczyx").find(parsed.name) == std::string::npos ||
        !names.insert(parsed.name).second)
      throw std::runtime_error(".zattrs axis \"" + parsed.name +
                               "\" is not one of t, c, z, y, x or appears twice");
    out.axes.push_back(parsed);
  }
  if (!names.contains("y") || !names.contains("x"))
    throw std::runtime_error(".zattrs axes lack y or x");
  // A scale for every axis, from the multiscales entry and the level, multiplied.
  const auto scale_of = [&](const json& transforms, std::vector<double>& scale) {
    if (transforms.is_null()) return;
    if (!transforms.is_array())
      throw std::runtime_error(".zattrs coordinateTransformations is not a list");
    for (const json& t : transforms) {
      if (!t.is_object() || t.value("type", json()) != json("scale")) continue;
      const json values = t.value("scale", json());
      if (!values.is_array() || values.size() != out.axes.size())
        throw std::runtime_error(".zattrs scale has " + std::to_string(values.size()) +
                                 " values for " + std::to_string(out.axes.size()) + " axes");
      for (std::size_t k = 0; k < values.size(); ++k) {
        if (!values[k].is_number()) throw std::runtime_error(".zattrs scale holds a non-number");
        scale[k] *= values[k].get<double>();
      }
    }
  };
  std::vector<double> global(out.axes.size(), 1.0);
  scale_of(image.value("coordinateTransformations", json()), global);
  const json datasets = image.value("datasets", json());
  if (!datasets.is_array() || datasets.empty())
    throw std::runtime_error(".zattrs multiscales has no datasets");
  for (const json& dataset : datasets) {
    const json path = dataset.is_object() ? dataset.value("path", json()) : json();
    if (!path.is_string() || path.get<std::string>().empty() ||
        path.get<std::string>().find("..") != std::string::npos ||
        path.get<std::string>().front() == '/')
      throw std::runtime_error(".zattrs has a dataset without a usable path");
    NgffLevel level{path.get<std::string>(), global};
    scale_of(dataset.value("coordinateTransformations", json()), level.scale);
    out.levels.push_back(level);
  }
  const json omero = attributes.value("omero", json());
  const json channels = omero.is_object() ? omero.value("channels", json()) : json();
  if (channels.is_array())
    for (const json& channel : channels) {
      const json label = channel.is_object() ? channel.value("label", json()) : json();
      out.channel_labels.push_back(label.is_string() ? label.get<std::string>() : "");
    }
  return out;
}

std::optional<double> NgffMicrometresPer(const std::string& unit) {
  struct Unit {
    const char* name;
    double micrometres;
  };
  static const Unit units[] = {
      {"angstrom", 1e-4}, {"picometer", 1e-6}, {"nanometer", 1e-3}, {"micrometer", 1.0},
      {"micron", 1.0},    {"millimeter", 1e3}, {"centimeter", 1e4}, {"decimeter", 1e5},
      {"meter", 1e6},     {"inch", 25400.0},   {"foot", 304800.0},
  };
  for (const Unit& known : units)
    if (unit == known.name) return known.micrometres;
  return std::nullopt;
}

}  // namespace glia
