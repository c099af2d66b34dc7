#include "platform/io/tiff_layouts.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <map>
#include <set>
#include <stdexcept>

namespace glia {
namespace {

constexpr std::int64_t max_planes_c = std::int64_t{1} << 24;

// A start or end tag of an XML text: its local name (namespace prefix dropped) and
// attributes (entity references decoded).
struct XmlTag {
  std::string name;
  bool closing = false;
  bool empty = false;  // <name ... />
  std::map<std::string, std::string> attributes;
};

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string LocalName(const std::string& name) {
  const std::size_t colon = name.rfind(':');
  return colon == std::string::npos ? name : name.substr(colon + 1);
}

std::string Decoded(const std::string& text) {
  static const std::array<std::pair<std::string_view, char>, 5> entities{
      {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}}};
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    bool replaced = false;
    if (text[i] == '&')
      for (const auto& [entity, c] : entities)
        if (std::string_view(text).substr(i, entity.size()) == entity) {
          out += c;
          i += entity.size();
          replaced = true;
          break;
        }
    if (!replaced) out += text[i++];
  }
  return out;
}

// Every tag of `xml` in order; comments, processing instructions, declarations and
// character data are skipped. Throws std::runtime_error when a tag is not closed.
std::vector<XmlTag> Tags(const std::string& xml) {
  std::vector<XmlTag> tags;
  std::size_t at = 0;
  while ((at = xml.find('<', at)) != std::string::npos) {
    const auto skip_to = [&](std::string_view end) {
      const std::size_t stop = xml.find(end, at);
      if (stop == std::string::npos) throw std::runtime_error("the OME-XML is not complete");
      at = stop + end.size();
    };
    if (xml.compare(at, 4, "<!--") == 0) {
      skip_to("-->");
      continue;
    }
    if (xml.compare(at, 9, "<![CDATA[") == 0) {
      skip_to("]]>");
      continue;
    }
    if (xml.compare(at, 2, "<?") == 0 || xml.compare(at, 2, "<!") == 0) {
      skip_to(">");
      continue;
    }
    XmlTag tag;
    std::size_t p = at + 1;
    if (p < xml.size() && xml[p] == '/') {
      tag.closing = true;
      ++p;
    }
    const std::size_t name_start = p;
    while (p < xml.size() && !IsSpace(xml[p]) && xml[p] != '>' && xml[p] != '/') ++p;
    tag.name = LocalName(xml.substr(name_start, p - name_start));
    while (true) {
      while (p < xml.size() && IsSpace(xml[p])) ++p;
      if (p >= xml.size()) throw std::runtime_error("the OME-XML is not complete");
      if (xml[p] == '>') break;
      if (xml[p] == '/') {
        tag.empty = true;
        ++p;
        continue;
      }
      const std::size_t key_start = p;
      while (p < xml.size() && !IsSpace(xml[p]) && xml[p] != '=' && xml[p] != '>') ++p;
      const std::string key = LocalName(xml.substr(key_start, p - key_start));
      while (p < xml.size() && IsSpace(xml[p])) ++p;
      if (p >= xml.size() || xml[p] != '=') {
        if (p < xml.size() && xml[p] == '>') break;
        throw std::runtime_error("the OME-XML tag <" + tag.name + "> does not parse");
      }
      ++p;
      while (p < xml.size() && IsSpace(xml[p])) ++p;
      if (p >= xml.size() || (xml[p] != '"' && xml[p] != '\''))
        throw std::runtime_error("the OME-XML tag <" + tag.name + "> does not parse");
      const std::size_t end = xml.find(xml[p], p + 1);
      if (end == std::string::npos) throw std::runtime_error("the OME-XML is not complete");
      tag.attributes[key] = Decoded(xml.substr(p + 1, end - p - 1));
      p = end + 1;
    }
    at = p + 1;
    tags.push_back(std::move(tag));
  }
  return tags;
}

std::optional<std::int64_t> Integer(const std::string& text) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::int64_t Attribute(const XmlTag& tag, const std::string& key, std::int64_t fallback,
                       std::int64_t least) {
  const auto found = tag.attributes.find(key);
  if (found == tag.attributes.end()) return fallback;
  const std::optional<std::int64_t> value = Integer(found->second);
  if (!value || *value < least || *value > max_planes_c)
    throw std::runtime_error("the OME-XML " + tag.name + " attribute " + key + "=\"" +
                             found->second + "\" is not a usable count");
  return *value;
}

}  // namespace

std::optional<TiffPlaneLayout> ImageJLayout(const std::string& description,
                                            std::int64_t page_count) {
  if (!description.starts_with("ImageJ=")) return std::nullopt;
  const auto value = [&](const std::string& key) -> std::optional<std::int64_t> {
    const std::string needle = "\n" + key + "=";
    const std::size_t at = description.find(needle);
    if (at == std::string::npos) return std::nullopt;
    const std::size_t start = at + needle.size();
    const std::size_t end = description.find('\n', start);
    const std::optional<std::int64_t> count =
        Integer(description.substr(start, end == std::string::npos ? end : end - start));
    if (!count || *count < 1 || *count > max_planes_c)
      throw std::runtime_error("the ImageJ description's " + key + "= is not a positive count");
    return count;
  };
  TiffPlaneLayout layout;
  layout.channels = value("channels").value_or(1);
  layout.frames = value("frames").value_or(1);
  const std::int64_t per_slice = layout.channels * layout.frames;  // at most 2^48
  layout.slices = value("slices").value_or(std::max<std::int64_t>(1, page_count / per_slice));
  // The product of three counts of up to 2^24 can overflow: it is formed only once it is
  // known to fit the pages.
  if (layout.slices > page_count / per_slice)
    throw std::runtime_error("the ImageJ description announces " + std::to_string(layout.channels) +
                             " channel(s) x " + std::to_string(layout.slices) + " slice(s) x " +
                             std::to_string(layout.frames) + " frame(s), more planes than the " +
                             std::to_string(page_count) + " pages the file holds");
  const std::int64_t planes = per_slice * layout.slices;
  layout.pages.resize(static_cast<std::size_t>(planes));
  for (std::int64_t t = 0; t < layout.frames; ++t)
    for (std::int64_t c = 0; c < layout.channels; ++c)
      for (std::int64_t z = 0; z < layout.slices; ++z)
        layout.pages[static_cast<std::size_t>((t * layout.channels + c) * layout.slices + z)] =
            (t * layout.slices + z) * layout.channels + c;
  return layout;
}

std::optional<TiffPlaneLayout> OmeLayout(const std::string& xml, std::int64_t page_count) {
  if (xml.find("OME") == std::string::npos) return std::nullopt;
  const std::vector<XmlTag> tags = Tags(xml);
  if (std::ranges::none_of(tags, [](const XmlTag& t) { return t.name == "OME"; }))
    return std::nullopt;
  const auto pixels =
      std::ranges::find_if(tags, [](const XmlTag& t) { return t.name == "Pixels" && !t.closing; });
  if (pixels == tags.end()) throw std::runtime_error("the OME-XML has no Pixels element");

  TiffPlaneLayout layout;
  layout.slices = Attribute(*pixels, "SizeZ", 1, 1);
  layout.channels = Attribute(*pixels, "SizeC", 1, 1);
  layout.frames = Attribute(*pixels, "SizeT", 1, 1);
  const auto order_found = pixels->attributes.find("DimensionOrder");
  const std::string order = order_found == pixels->attributes.end() ? "" : order_found->second;
  std::string rest = order.size() == 5 && order.starts_with("XY") ? order.substr(2) : "";
  std::ranges::sort(rest);
  if (rest != "CTZ")
    throw std::runtime_error("the OME-XML Pixels DimensionOrder \"" + order +
                             "\" is not XY followed by Z, C and T");
  // Each count is at most 2^24, so the first product fits; the second is formed only once it
  // is known to stay within the bound.
  const std::int64_t slices_by_channels = layout.slices * layout.channels;
  if (slices_by_channels > max_planes_c / layout.frames)
    throw std::runtime_error("the OME-XML describes " + std::to_string(layout.slices) + " x " +
                             std::to_string(layout.channels) + " x " +
                             std::to_string(layout.frames) +
                             " planes (SizeZ x SizeC x SizeT), more than this program handles (" +
                             std::to_string(max_planes_c) + ")");
  const std::int64_t planes = slices_by_channels * layout.frames;

  std::vector<const XmlTag*> tiff_data;
  std::set<std::string> files;
  std::vector<std::string> names;
  bool any_name = false;
  if (!pixels->empty)
    for (auto tag = std::next(pixels); tag != tags.end(); ++tag) {
      if (tag->name == "Pixels") break;
      if (tag->closing) continue;
      if (tag->name == "Channel") {
        const auto name = tag->attributes.find("Name");
        any_name |= name != tag->attributes.end();
        names.push_back(name == tag->attributes.end() ? "" : name->second);
      } else if (tag->name == "TiffData") {
        tiff_data.push_back(&*tag);
      } else if (tag->name == "UUID" && tag->attributes.contains("FileName")) {
        files.insert(tag->attributes.at("FileName"));
      }
    }
  if (files.size() > 1)
    throw std::runtime_error("the OME-XML spreads its planes over " + std::to_string(files.size()) +
                             " files; only single-file OME-TIFF is read");
  if (any_name && static_cast<std::int64_t>(names.size()) == layout.channels)
    layout.channel_names = names;

  // Position of each dimension in the plane order: Z, C, T.
  const std::array<std::int64_t, 3> extent{layout.slices, layout.channels, layout.frames};
  std::array<std::size_t, 3> axis_of_rank{};  // rank 0 varies fastest
  for (std::size_t rank = 0; rank < 3; ++rank)
    axis_of_rank[rank] = std::string("ZCT").find(order[2 + rank]);
  const auto linear = [&](std::array<std::int64_t, 3> zct) {
    std::int64_t index = 0;
    for (std::size_t rank = 3; rank-- > 0;)
      index = index * extent[axis_of_rank[rank]] + zct[axis_of_rank[rank]];
    return index;
  };
  const auto no_page = [](std::int64_t z, std::int64_t c, std::int64_t t) {
    return std::runtime_error("the OME-XML maps no page to the plane of depth " +
                              std::to_string(z + 1) + ", channel " + std::to_string(c + 1) +
                              ", time point " + std::to_string(t + 1));
  };
  if (tiff_data.empty() && planes > page_count)
    throw std::runtime_error("the OME-XML describes " + std::to_string(planes) +
                             " planes, but the file holds " + std::to_string(page_count) +
                             " pages");
  // The TiffData ranges in DimensionOrder, checked before any table of every plane is made:
  // a short description may announce 2^24 planes and map a few.
  struct Range {
    std::int64_t start, count, ifd;
  };
  std::vector<Range> ranges;
  std::int64_t mapped = 0;  // at most `planes`
  for (const XmlTag* entry : tiff_data) {
    const bool has_ifd = entry->attributes.contains("IFD");
    const std::int64_t ifd = Attribute(*entry, "IFD", 0, 0);
    const std::array<std::int64_t, 3> first{Attribute(*entry, "FirstZ", 0, 0),
                                            Attribute(*entry, "FirstC", 0, 0),
                                            Attribute(*entry, "FirstT", 0, 0)};
    for (std::size_t axis = 0; axis < 3; ++axis)
      if (first[axis] >= extent[axis])
        throw std::runtime_error("the OME-XML TiffData starts outside the planes");
    const std::int64_t count = Attribute(*entry, "PlaneCount", has_ifd ? 1 : planes, 0);
    const std::int64_t start = linear(first);
    if (start + count > planes || ifd + count > page_count)
      throw std::runtime_error("the OME-XML TiffData maps planes " + std::to_string(start + 1) +
                               " to " + std::to_string(start + count) + " to pages " +
                               std::to_string(ifd + 1) + " to " + std::to_string(ifd + count) +
                               ", but there are " + std::to_string(planes) + " planes and " +
                               std::to_string(page_count) + " pages");
    ranges.push_back({start, count, ifd});
    mapped = std::min(planes, mapped + count);
  }
  if (!ranges.empty() && mapped < planes) {
    // The first plane in DimensionOrder that no range covers.
    std::ranges::sort(ranges, {}, &Range::start);
    std::int64_t uncovered = 0;
    for (const Range& range : ranges) {
      if (range.start > uncovered) break;
      uncovered = std::max(uncovered, range.start + range.count);
    }
    std::array<std::int64_t, 3> zct{};
    for (std::size_t rank = 0; rank < 3; ++rank) {
      zct[axis_of_rank[rank]] = uncovered % extent[axis_of_rank[rank]];
      uncovered /= extent[axis_of_rank[rank]];
    }
    throw no_page(zct[0], zct[1], zct[2]);
  }
  // The page of each linear index in DimensionOrder.
  std::vector<std::int64_t> page_of_linear(static_cast<std::size_t>(planes), -1);
  if (ranges.empty())
    for (std::int64_t i = 0; i < planes; ++i) page_of_linear[static_cast<std::size_t>(i)] = i;
  for (const Range& range : ranges)
    for (std::int64_t k = 0; k < range.count; ++k)
      page_of_linear[static_cast<std::size_t>(range.start + k)] = range.ifd + k;
  layout.pages.resize(static_cast<std::size_t>(planes));
  for (std::int64_t t = 0; t < layout.frames; ++t)
    for (std::int64_t c = 0; c < layout.channels; ++c)
      for (std::int64_t z = 0; z < layout.slices; ++z) {
        const std::int64_t page = page_of_linear[static_cast<std::size_t>(linear({z, c, t}))];
        if (page < 0) throw no_page(z, c, t);
        layout.pages[static_cast<std::size_t>((t * layout.channels + c) * layout.slices + z)] =
            page;
      }
  return layout;
}

}  // namespace glia
