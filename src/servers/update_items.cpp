/*
 * Implements the collection base. Items are owned through unique pointers in insertion order and
 * looked up by index, with nullptr past the end. Copying goes through the virtual AssignTo chain,
 * where TUpdateItem adds its download fields.
 */
#include "servers/update_items.h"

namespace servers {

void TuCollectionItem::AssignTo(TuCollectionItem& Dest) const {
  // Assigning an item to itself copies nothing.
  if (&Dest == this) return;
  Dest.Name = Name;
  Dest.Enable = Enable;
}

TuCollectionItem* TuCollection::GetItem(std::size_t Index) const {
  return Index < m_items.size() ? m_items[Index].get() : nullptr;
}

void TuCollection::NotifyItems() {
  for (const auto& item : m_items) item->ItemHook();
}

TuCollectionItem& TuCollection::append(std::unique_ptr<TuCollectionItem> item) {
  m_items.push_back(std::move(item));
  return *m_items.back();
}

void TUpdateItem::AssignTo(TuCollectionItem& Dest) const {
  TuCollectionItem::AssignTo(Dest);
  // The cast gives nullptr for a target of another class, which then receives only Name and
  // Enable.
  auto* dest = dynamic_cast<TUpdateItem*>(&Dest);
  if (dest == nullptr || dest == this) return;
  dest->Url = Url;
  dest->Code = Code;
  dest->Zip = Zip;
  dest->FileName = FileName;
  dest->Path = Path;
  dest->DownKind = DownKind;
  dest->DownType = DownType;
}

std::size_t TUpdateItems::CountOfType(TutDownType type) const {
  std::size_t n = 0;
  for (std::size_t i = 0; i < Count(); ++i)
    if (GetItem(i)->DownType == type) ++n;
  return n;
}

}  // namespace servers
