#pragma once
// The owned collections of the server information: a collection creates, owns and indexes
// items of one class, and every item carries a display name, an enabled flag and an image
// index. The update items, the flat server list and the security files derive from these.
//
// The collections live here, beside the server information that owns all three, so that the
// updating engine can build on both without an arrow pointing back at it.
//
// Nothing here binds items to tree or list views: the launcher never shows these collections
// through them (the server tree is filled by the selection code from the flat list).
// UI thread only.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace servers {

// Which tool fetches an update item.
enum class TupDownKind : std::uint8_t { dkHttp, dkBAIDUNetDisk, dt360NetDisk, dkFtp, dkAlbum };

// Which pass fetches an update item.
enum class TutDownType : std::uint8_t { dtSystem, dtBackground, dtDownIfNeed };

class TuCollectionItem {
 public:
  TuCollectionItem() = default;
  virtual ~TuCollectionItem() = default;
  TuCollectionItem(const TuCollectionItem&) = delete;
  TuCollectionItem& operator=(const TuCollectionItem&) = delete;

  // Copies what `Dest` can hold: the base copies Name and Enable; subclasses add their own
  // values when Dest is of their class.
  virtual void AssignTo(TuCollectionItem& Dest) const;
  virtual void ItemHook() {}
  virtual void LoadDefault() {}
  virtual bool CanFillView() const { return false; }

  std::string Name;
  bool Enable = true;
  std::int32_t ImageIndex = 8;
};

class TuCollection {
 public:
  TuCollection() = default;
  virtual ~TuCollection() = default;
  TuCollection(const TuCollection&) = delete;
  TuCollection& operator=(const TuCollection&) = delete;

  std::size_t Count() const { return m_items.size(); }
  // The item at `Index`, or nullptr when it is out of range.
  TuCollectionItem* GetItem(std::size_t Index) const;
  void Clear() { m_items.clear(); }
  // Calls every item's ItemHook in order.
  void NotifyItems();

  std::int32_t ImageIndex = 7;

 protected:
  // Appends an item the subclass created and returns it.
  TuCollectionItem& append(std::unique_ptr<TuCollectionItem> item);

 private:
  std::vector<std::unique_ptr<TuCollectionItem>> m_items;
};

// A collection of one item class, with typed access.
template <class Item>
class TuTypedCollection : public TuCollection {
 public:
  // Creates an item with its defaults, appends it and returns it.
  Item& Add() { return static_cast<Item&>(append(std::make_unique<Item>())); }
  Item* GetItem(std::size_t Index) const {
    return static_cast<Item*>(TuCollection::GetItem(Index));
  }
  Item* Items(std::size_t Index) const { return GetItem(Index); }
};

class TUpdateItem : public TuCollectionItem {
 public:
  // When Dest is an update item, also copies Url, Code, Zip, FileName, Path, DownKind and
  // DownType.
  void AssignTo(TuCollectionItem& Dest) const override;

  std::string Url;
  std::string Code;  // expected MD5 of the file, upper-case hexadecimal
  bool Zip = false;
  std::string FileName;
  std::string Path;  // target directory relative to the game directory
  TupDownKind DownKind = TupDownKind::dkHttp;
  TutDownType DownType = TutDownType::dtSystem;
};

class TUpdateItems : public TuTypedCollection<TUpdateItem> {
 public:
  // Number of items of one download type.
  std::size_t CountOfType(TutDownType type) const;
};

}  // namespace servers
