#include "duilib/ui_container.h"

#include "duilib/ui_manager.h"

namespace DuiLib {

namespace {

bool Is(const char16_t* name, const char16_t* kind) {
  return name != nullptr && std::u16string_view(name) == kind;
}

// Lays out |items| along one axis of |inner|: fixed sizes are kept, the rest of the length is
// shared equally by the items without one (the last of them takes the rounding remainder);
// across the axis each item takes the inner size (or its fixed size when smaller), inside its
// padding.
void LayOutStack(const std::vector<CControlUI*>& all,
                 const UiRect& inner,
                 int child_padding,
                 bool vertical) {
  std::vector<CControlUI*> items;
  for (CControlUI* item : all) {
    if (item->IsVisible() && !item->IsFloat())
      items.push_back(item);
  }
  if (items.empty())
    return;
  // Sums over many children may pass the int range: 64 bits here, clamped rectangles out.
  const int64_t length = vertical ? inner.GetHeight() : inner.GetWidth();
  const int64_t across = vertical ? inner.GetWidth() : inner.GetHeight();
  int64_t fixed_total = int64_t{child_padding} * static_cast<int64_t>(items.size() - 1);
  int64_t flexible = 0;
  std::vector<UiSize> wants(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    wants[i] = items[i]->EstimateSize({inner.GetWidth(), inner.GetHeight()});
    UiRect pad = items[i]->GetPadding();
    int want = vertical ? wants[i].cy : wants[i].cx;
    fixed_total += vertical ? int64_t{pad.top} + pad.bottom : int64_t{pad.left} + pad.right;
    if (want > 0)
      fixed_total += want;
    else
      ++flexible;
  }
  int64_t remaining = std::max<int64_t>(0, length - fixed_total);
  int64_t share = flexible > 0 ? remaining / flexible : 0;
  int64_t extra = flexible > 0 ? remaining - share * flexible : 0;
  int64_t cursor = vertical ? inner.top : inner.left;
  int64_t flexible_seen = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    UiRect pad = items[i]->GetPadding();
    int64_t want = vertical ? wants[i].cy : wants[i].cx;
    int64_t size = want;
    if (want <= 0) {
      size = share;
      if (++flexible_seen == flexible)
        size += extra;
    }
    int64_t want_across = vertical ? wants[i].cx : wants[i].cy;
    int64_t room_across = std::max<int64_t>(
        0, across - (vertical ? int64_t{pad.left} + pad.right : int64_t{pad.top} + pad.bottom));
    int64_t size_across = want_across > 0 ? std::min(want_across, room_across) : room_across;
    UiRect pos;
    if (vertical) {
      cursor += pad.top;
      pos = ClampedRect(int64_t{inner.left} + pad.left, cursor,
                        int64_t{inner.left} + pad.left + size_across, cursor + size);
      cursor += size + pad.bottom + child_padding;
    } else {
      cursor += pad.left;
      pos = ClampedRect(cursor, int64_t{inner.top} + pad.top, cursor + size,
                        int64_t{inner.top} + pad.top + size_across);
      cursor += size + pad.right + child_padding;
    }
    items[i]->SetPos(pos);
  }
}

}  // namespace

CContainerUI::CContainerUI() = default;

CContainerUI::~CContainerUI() {
  for (CControlUI* item : items_)
    delete item;
}

CDuiString CContainerUI::GetClass() const {
  return u"ContainerUI";
}

void* CContainerUI::GetInterface(const char16_t* name) {
  return Is(name, u"Container") ? this : CControlUI::GetInterface(name);
}

bool CContainerUI::Add(CControlUI* control) {
  return AddAt(control, GetCount());
}

bool CContainerUI::AddAt(CControlUI* control, int index) {
  if (control == nullptr || index < 0 || index > GetCount())
    return false;
  control->SetManager(manager_, this);
  items_.insert(items_.begin() + index, control);
  NeedParentUpdate();
  if (manager_ != nullptr)
    manager_->NeedUpdate();
  return true;
}

bool CContainerUI::Remove(CControlUI* control) {
  int index = GetItemIndex(control);
  if (index < 0)
    return false;
  items_.erase(items_.begin() + index);
  delete control;
  if (manager_ != nullptr) {
    manager_->NeedUpdate();
    Invalidate();
  }
  return true;
}

void CContainerUI::RemoveAll() {
  std::vector<CControlUI*> items;
  items.swap(items_);
  for (CControlUI* item : items)
    delete item;
  if (manager_ != nullptr) {
    manager_->NeedUpdate();
    Invalidate();
  }
}

CControlUI* CContainerUI::GetItemAt(int index) const {
  return (index >= 0 && index < GetCount()) ? items_[index] : nullptr;
}

int CContainerUI::GetItemIndex(CControlUI* control) const {
  for (size_t i = 0; i < items_.size(); ++i) {
    if (items_[i] == control)
      return static_cast<int>(i);
  }
  return -1;
}

void CContainerUI::SetInset(const UiRect& inset) {
  inset_ = inset;
  NeedParentUpdate();
}

void CContainerUI::SetChildPadding(int padding) {
  child_padding_ = std::max(0, padding);
  NeedParentUpdate();
}

void CContainerUI::SetAttribute(const char16_t* name, const char16_t* value) {
  if (Is(name, u"inset"))
    SetInset(ParseRect(value));
  else if (Is(name, u"childpadding"))
    SetChildPadding(ParseInt(value));
  else
    CControlUI::SetAttribute(name, value);
}

void CContainerUI::SetManager(CPaintManagerUI* manager, CControlUI* parent) {
  CControlUI::SetManager(manager, parent);
  for (CControlUI* item : items_)
    item->SetManager(manager, this);
}

UiRect CContainerUI::InnerRect(const UiRect& pos) const {
  UiRect inner =
      ClampedRect(int64_t{pos.left} + inset_.left, int64_t{pos.top} + inset_.top,
                  int64_t{pos.right} - inset_.right, int64_t{pos.bottom} - inset_.bottom);
  if (inner.right < inner.left)
    inner.right = inner.left;
  if (inner.bottom < inner.top)
    inner.bottom = inner.top;
  return inner;
}

void CContainerUI::PlaceFloatItems(const UiRect& pos) {
  for (CControlUI* item : items_) {
    if (!item->IsFloat())
      continue;
    UiRect f = item->GetFloatPos();
    UiSize want = item->EstimateSize({pos.GetWidth(), pos.GetHeight()});
    int64_t width = want.cx > 0 ? want.cx : int64_t{f.right} - f.left;
    int64_t height = want.cy > 0 ? want.cy : int64_t{f.bottom} - f.top;
    int64_t left = int64_t{pos.left} + f.left;
    int64_t top = int64_t{pos.top} + f.top;
    item->SetPos(ClampedRect(left, top, left + width, top + height));
  }
}

void CContainerUI::SetPos(const UiRect& pos) {
  CControlUI::SetPos(pos);
  UiRect inner = InnerRect(pos);
  for (CControlUI* item : items_) {
    if (item->IsFloat())
      continue;
    UiRect pad = item->GetPadding();
    int64_t left = int64_t{inner.left} + pad.left;
    int64_t top = int64_t{inner.top} + pad.top;
    item->SetPos(ClampedRect(left, top, std::max(left, int64_t{inner.right} - pad.right),
                             std::max(top, int64_t{inner.bottom} - pad.bottom)));
  }
  PlaceFloatItems(pos);
}

CControlUI* CContainerUI::FindControlAt(UiPoint point) {
  if (!visible_ || !pos_.Contains(point))
    return nullptr;
  // Later children lie on top of earlier ones.
  for (auto it = items_.rbegin(); it != items_.rend(); ++it) {
    if (CControlUI* found = (*it)->FindControlAt(point))
      return found;
  }
  return mouse_enabled_ ? this : nullptr;
}

CControlUI* CContainerUI::FindControlByName(const char16_t* name) {
  if (CControlUI* self = CControlUI::FindControlByName(name))
    return self;
  for (CControlUI* item : items_) {
    if (CControlUI* found = item->FindControlByName(name))
      return found;
  }
  return nullptr;
}

void CContainerUI::PaintChildren(Canvas* canvas, const UiRect& clip) {
  for (CControlUI* item : items_) {
    if (item->IsVisible())
      item->DoPaint(canvas, clip);
  }
}

CDuiString CVerticalLayoutUI::GetClass() const {
  return u"VerticalLayoutUI";
}

void* CVerticalLayoutUI::GetInterface(const char16_t* name) {
  return Is(name, u"VerticalLayout") ? this : CContainerUI::GetInterface(name);
}

void CVerticalLayoutUI::SetPos(const UiRect& pos) {
  CControlUI::SetPos(pos);
  LayOutStack(items_, InnerRect(pos), child_padding_, true);
  PlaceFloatItems(pos);
}

CDuiString CHorizontalLayoutUI::GetClass() const {
  return u"HorizontalLayoutUI";
}

void* CHorizontalLayoutUI::GetInterface(const char16_t* name) {
  return Is(name, u"HorizontalLayout") ? this : CContainerUI::GetInterface(name);
}

void CHorizontalLayoutUI::SetPos(const UiRect& pos) {
  CControlUI::SetPos(pos);
  LayOutStack(items_, InnerRect(pos), child_padding_, false);
  PlaceFloatItems(pos);
}

CDuiString CTabLayoutUI::GetClass() const {
  return u"TabLayoutUI";
}

void* CTabLayoutUI::GetInterface(const char16_t* name) {
  return Is(name, u"TabLayout") ? this : CContainerUI::GetInterface(name);
}

bool CTabLayoutUI::Add(CControlUI* control) {
  return AddAt(control, GetCount());
}

bool CTabLayoutUI::AddAt(CControlUI* control, int index) {
  if (!CContainerUI::AddAt(control, index))
    return false;
  if (current_ < 0) {
    current_ = index;
  } else if (index <= current_) {
    ++current_;
  }
  control->SetVisible(index == current_);
  return true;
}

bool CTabLayoutUI::Remove(CControlUI* control) {
  int index = GetItemIndex(control);
  if (!CContainerUI::Remove(control))
    return false;
  if (index < current_) {
    --current_;
  } else if (index == current_) {
    current_ = -1;
    if (GetCount() > 0)
      SelectItem(std::min(index, GetCount() - 1));
  }
  return true;
}

void CTabLayoutUI::RemoveAll() {
  current_ = -1;
  CContainerUI::RemoveAll();
}

bool CTabLayoutUI::SelectItem(int index) {
  if (index < 0 || index >= GetCount())
    return false;
  current_ = index;
  for (int i = 0; i < GetCount(); ++i)
    items_[i]->SetVisible(i == index);
  if (manager_ != nullptr) {
    manager_->NeedUpdate();
    Invalidate();
  }
  return true;
}

bool CTabLayoutUI::SelectItem(CControlUI* control) {
  return SelectItem(GetItemIndex(control));
}

void CTabLayoutUI::SetAttribute(const char16_t* name, const char16_t* value) {
  if (Is(name, u"selectedid"))
    SelectItem(ParseInt(value));
  else
    CContainerUI::SetAttribute(name, value);
}

void CTabLayoutUI::SetPos(const UiRect& pos) {
  // Every page fills the inner area; only the selected one is visible.
  CContainerUI::SetPos(pos);
}

}  // namespace DuiLib
