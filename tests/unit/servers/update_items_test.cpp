/*
 * Checks TUpdateItems, a list of update entries, each with a URL, checksum code, zip flag, file
 * name, path, download kind and download type. The tests cover the defaults of a new list and a
 * new item, index access and its bounds, counts per download type, and what AssignTo copies into a
 * full or a plain destination.
 */
#include "servers/update_items.h"

#include <gtest/gtest.h>

namespace servers {
namespace {

// The list's own ImageIndex defaults to 7 and each item's to 8. The enum checks pin the numeric
// values of two enumerators.
TEST(UpdateItems, NewItemsHaveTheirDefaults) {
  TUpdateItems items;
  EXPECT_EQ(items.ImageIndex, 7);
  TUpdateItem& item = items.Add();
  EXPECT_EQ(item.ImageIndex, 8);
  EXPECT_TRUE(item.Enable);
  EXPECT_EQ(item.Name, "");
  EXPECT_EQ(item.Url, "");
  EXPECT_EQ(item.Code, "");
  EXPECT_FALSE(item.Zip);
  EXPECT_EQ(item.FileName, "");
  EXPECT_EQ(item.Path, "");
  EXPECT_EQ(item.DownKind, TupDownKind::dkHttp);
  EXPECT_EQ(item.DownType, TutDownType::dtSystem);
  EXPECT_EQ(static_cast<int>(TupDownKind::dkAlbum), 4);
  EXPECT_EQ(static_cast<int>(TutDownType::dtDownIfNeed), 2);
}

// GetItem returns null outside 0..Count()-1. static_cast<std::size_t>(-1) wraps to the largest
// size_t, so it is out of range too, and after Clear index 0 is as well.
TEST(UpdateItems, IndexingKeepsOrderAndRefusesOutOfRange) {
  TUpdateItems items;
  items.Add().Name = "a";
  items.Add().Name = "b";
  ASSERT_EQ(items.Count(), 2u);
  EXPECT_EQ(items.GetItem(0)->Name, "a");
  // Items(i) is a second accessor that gives the same entries as GetItem.
  EXPECT_EQ(items.Items(1)->Name, "b");
  EXPECT_EQ(items.GetItem(2), nullptr);
  EXPECT_EQ(items.GetItem(static_cast<std::size_t>(-1)), nullptr);
  items.Clear();
  EXPECT_EQ(items.Count(), 0u);
  EXPECT_EQ(items.GetItem(0), nullptr);
}

// Five items of three types: CountOfType counts 3, 1 and 1.
TEST(UpdateItems, CountsByDownloadType) {
  TUpdateItems items;
  for (TutDownType t : {TutDownType::dtSystem, TutDownType::dtBackground, TutDownType::dtSystem,
                        TutDownType::dtDownIfNeed, TutDownType::dtSystem})
    items.Add().DownType = t;
  EXPECT_EQ(items.CountOfType(TutDownType::dtSystem), 3u);
  EXPECT_EQ(items.CountOfType(TutDownType::dtBackground), 1u);
  EXPECT_EQ(items.CountOfType(TutDownType::dtDownIfNeed), 1u);
}

// AssignTo copies Name and Enable into any collection item, and the update fields only when the
// destination is a TUpdateItem. ImageIndex is never copied, so it stays at 8.
TEST(UpdateItems, CopyTakesWhatTheDestinationCanHold) {
  TUpdateItem source;
  source.Name = "patch";
  source.Enable = false;
  source.ImageIndex = 3;
  source.Url = "http://127.0.0.1/p.zip";
  source.Code = "0123456789ABCDEF0123456789ABCDEF";
  source.Zip = true;
  source.FileName = "p.zip";
  source.Path = "data";
  source.DownKind = TupDownKind::dkFtp;
  source.DownType = TutDownType::dtBackground;

  TUpdateItem full;
  source.AssignTo(full);
  EXPECT_EQ(full.Name, "patch");
  EXPECT_FALSE(full.Enable);
  EXPECT_EQ(full.ImageIndex, 8);  // not copied
  EXPECT_EQ(full.Url, source.Url);
  EXPECT_EQ(full.Code, source.Code);
  EXPECT_TRUE(full.Zip);
  EXPECT_EQ(full.FileName, "p.zip");
  EXPECT_EQ(full.Path, "data");
  EXPECT_EQ(full.DownKind, TupDownKind::dkFtp);
  EXPECT_EQ(full.DownType, TutDownType::dtBackground);

  TuCollectionItem plain;
  source.AssignTo(plain);
  EXPECT_EQ(plain.Name, "patch");
  EXPECT_FALSE(plain.Enable);
  EXPECT_EQ(plain.ImageIndex, 8);

  // Assigning an item to itself leaves every field as it was.
  source.AssignTo(source);  // onto itself: unchanged
  EXPECT_EQ(source.Url, "http://127.0.0.1/p.zip");
}

}  // namespace
}  // namespace servers
