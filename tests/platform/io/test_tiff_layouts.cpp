// How ImageJ descriptions and OME-XML map the planes of channels and time points to pages.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/io/tiff_layouts.hpp"

namespace glia {
namespace {

std::string Ome(const std::string& pixels_attributes, const std::string& inside) {
  return "<?xml version=\"1.0\"?><OME xmlns=\"http://www.openmicroscopy.org/Schemas/OME/2016-06\">"
         "<Image ID=\"Image:0\"><Pixels ID=\"Pixels:0\" " +
         pixels_attributes + ">" + inside + "</Pixels></Image></OME>";
}

// The page of every (c, z, t) in the order c fastest, then z, then t.
std::vector<std::int64_t> PagesByCzt(const TiffPlaneLayout& layout) {
  std::vector<std::int64_t> pages;
  for (std::int64_t t = 0; t < layout.frames; ++t)
    for (std::int64_t z = 0; z < layout.slices; ++z)
      for (std::int64_t c = 0; c < layout.channels; ++c) pages.push_back(layout.PageOf(c, z, t));
  return pages;
}

TEST(ImageJLayout, InterleavesChannelsFastestThenSlicesThenFrames) {
  const auto layout = ImageJLayout(
      "ImageJ=1.54f\nimages=12\nchannels=2\nslices=3\nframes=2\nhyperstack=true\n", 12);
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->channels, 2);
  EXPECT_EQ(layout->slices, 3);
  EXPECT_EQ(layout->frames, 2);
  EXPECT_EQ(PagesByCzt(*layout), (std::vector<std::int64_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
  EXPECT_EQ(ImageJLayout("ImageJ=1.54f\nimages=5\n", 5)->slices, 5);
  EXPECT_FALSE(ImageJLayout("made by a camera", 5));
  EXPECT_THROW((void)ImageJLayout("ImageJ=1\nchannels=2\nslices=3\n", 5), std::runtime_error);
  EXPECT_THROW((void)ImageJLayout("ImageJ=1\nchannels=x\n", 5), std::runtime_error);
}

// Counts each within its bound whose product wraps around 64 bits (2^24 x 2^24 x 2^16 is
// 2^64, read as 0 planes) are refused by the pages they would need.
TEST(ImageJLayout, RefusesCountsWhoseProductOverflows) {
  const struct {
    const char* description;
    std::int64_t pages;
  } cases[] = {
      {"ImageJ=1\nimages=8\nchannels=16777216\nslices=65536\nframes=16777216\n", 8},
      {"ImageJ=1\nchannels=16777216\nslices=16777216\nframes=16777216\n", 8},
      {"ImageJ=1\nchannels=2\nslices=16777216\nframes=16777216\n", 1 << 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    try {
      (void)ImageJLayout(c.description, c.pages);
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
      EXPECT_NE(
          std::string(error.what())
              .find("more planes than the " + std::to_string(c.pages) + " pages the file holds"),
          std::string::npos)
          << error.what();
    }
  }
}

TEST(OmeLayout, FollowsEveryDimensionOrderAndTheTiffDataMapping) {
  const std::string sizes = "SizeX=\"4\" SizeY=\"3\" SizeZ=\"3\" SizeC=\"2\" SizeT=\"2\" ";
  // Page of (c, z, t) for each order: the first of Z, C, T after XY varies fastest.
  const struct {
    const char* order;
    std::vector<std::int64_t> pages;
  } orders[] = {
      {"XYZCT", {0, 3, 1, 4, 2, 5, 6, 9, 7, 10, 8, 11}},
      {"XYCZT", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
      {"XYTZC", {0, 6, 2, 8, 4, 10, 1, 7, 3, 9, 5, 11}},
  };
  for (const auto& o : orders) {
    SCOPED_TRACE(o.order);
    const auto layout = OmeLayout(Ome(sizes + "DimensionOrder=\"" + o.order + "\"",
                                      "<Channel Name=\"Iba1\"/><Channel Name=\"DAPI &amp; more\"/>"
                                      "<TiffData IFD=\"0\" PlaneCount=\"12\"/>"),
                                  12);
    ASSERT_TRUE(layout);
    EXPECT_EQ(PagesByCzt(*layout), o.pages);
    EXPECT_EQ(layout->channel_names, (std::vector<std::string>{"Iba1", "DAPI & more"}));
  }
  // One TiffData per plane, given out of order, with a namespace prefix.
  std::string entries;
  for (int t = 1; t >= 0; --t)
    for (int c = 0; c < 2; ++c)
      entries += "<ome:TiffData IFD=\"" + std::to_string(t * 2 + (1 - c)) + "\" FirstC=\"" +
                 std::to_string(c) + "\" FirstT=\"" + std::to_string(t) + "\" PlaneCount=\"1\"/>";
  const auto mapped =
      OmeLayout(Ome("SizeZ=\"1\" SizeC=\"2\" SizeT=\"2\" DimensionOrder=\"XYZCT\"", entries), 4);
  ASSERT_TRUE(mapped);
  EXPECT_EQ(PagesByCzt(*mapped), (std::vector<std::int64_t>{1, 0, 3, 2}));
  EXPECT_TRUE(mapped->channel_names.empty());
}

TEST(OmeLayout, RefusesMetadataThatDoesNotFitThePages) {
  const std::string sizes = "SizeZ=\"2\" SizeC=\"2\" SizeT=\"1\" ";
  const struct {
    std::string xml;
    std::int64_t pages;
    const char* message;
  } cases[] = {
      {Ome(sizes + "DimensionOrder=\"XYZCT\"", ""), 3, "describes 4 planes, but the file holds 3"},
      {Ome(sizes + "DimensionOrder=\"XYZZT\"", ""), 4, "DimensionOrder \"XYZZT\""},
      {Ome(sizes, ""), 4, "DimensionOrder \"\""},
      {Ome(sizes + "DimensionOrder=\"XYZCT\"", "<TiffData IFD=\"0\" PlaneCount=\"3\"/>"), 4,
       "maps no page to the plane of depth 2, channel 2"},
      {Ome(sizes + "DimensionOrder=\"XYZCT\"", "<TiffData IFD=\"2\" PlaneCount=\"4\"/>"), 4,
       "to pages 3 to 6"},
      {Ome(sizes + "DimensionOrder=\"XYZCT\"",
           "<TiffData><UUID FileName=\"a.ome.tif\"/></TiffData>"
           "<TiffData><UUID FileName=\"b.ome.tif\"/></TiffData>"),
       4, "over 2 files"},
      {Ome("SizeZ=\"-1\" DimensionOrder=\"XYZCT\"", ""), 4, "SizeZ=\"-1\" is not a usable count"},
      // Each size within its bound, the product 2^64, which wraps to 0.
      {Ome("SizeZ=\"65536\" SizeC=\"16777216\" SizeT=\"16777216\" DimensionOrder=\"XYZCT\"", ""), 8,
       "65536 x 16777216 x 16777216 planes (SizeZ x SizeC x SizeT), more than this program"},
      {Ome("SizeZ=\"4096\" SizeC=\"4096\" SizeT=\"2\" DimensionOrder=\"XYZCT\"", ""), 8,
       "more than this program handles"},
      // 2^24 planes announced, one mapped: found without a table of every plane.
      {Ome("SizeZ=\"16777216\" DimensionOrder=\"XYZCT\"", "<TiffData IFD=\"0\" PlaneCount=\"1\"/>"),
       8, "maps no page to the plane of depth 2, channel 1, time point 1"},
      {Ome("SizeZ=\"2\" SizeC=\"3\" DimensionOrder=\"XYCZT\"",
           "<TiffData IFD=\"0\" PlaneCount=\"2\"/><TiffData IFD=\"3\" FirstC=\"1\" FirstZ=\"1\" "
           "PlaneCount=\"2\"/>"),
       6, "maps no page to the plane of depth 1, channel 3, time point 1"},
      {"<OME><Image/></OME>", 4, "has no Pixels element"},
      {"<OME><Pixels SizeZ=\"2", 4, "not complete"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.xml);
    try {
      (void)OmeLayout(c.xml, c.pages);
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
    }
  }
  EXPECT_FALSE(OmeLayout("<Other/>", 4));
}

}  // namespace
}  // namespace glia
