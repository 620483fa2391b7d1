#pragma once

// Containers: CContainerUI (children fill its inner area, each inside its own padding),
// CVerticalLayoutUI / CHorizontalLayoutUI (children stacked; fixed sizes are kept and the rest
// is shared equally by the children without one), CTabLayoutUI (pages of which only the
// selected one is visible). A container owns its children and deletes them.

#include <vector>

#include "duilib/ui_control.h"

namespace DuiLib {

class CContainerUI : public CControlUI {
 public:
  CContainerUI();
  ~CContainerUI() override;
  CDuiString GetClass() const override;               // "ContainerUI"
  void* GetInterface(const char16_t* name) override;  // "Container"

  // Takes ownership; false (and |control| not taken) for null.
  virtual bool Add(CControlUI* control);
  virtual bool AddAt(CControlUI* control, int index);
  // Deletes the control; false when it is not a child.
  virtual bool Remove(CControlUI* control);
  virtual void RemoveAll();
  int GetCount() const { return static_cast<int>(items_.size()); }
  CControlUI* GetItemAt(int index) const;
  int GetItemIndex(CControlUI* control) const;

  // Inner margin between the container's edge and its children.
  void SetInset(const UiRect& inset);
  // Gap between stacked children.
  void SetChildPadding(int padding);

  void SetAttribute(const char16_t* name, const char16_t* value) override;
  void SetManager(CPaintManagerUI* manager, CControlUI* parent) override;
  void SetPos(const UiRect& pos) override;
  CControlUI* FindControlAt(UiPoint point) override;
  CControlUI* FindControlByName(const char16_t* name) override;
  void PaintChildren(Canvas* canvas, const UiRect& clip) override;

 protected:
  // Places the float children relative to |pos|; the layouts place the rest.
  void PlaceFloatItems(const UiRect& pos);
  UiRect InnerRect(const UiRect& pos) const;

  std::vector<CControlUI*> items_;
  UiRect inset_;
  int child_padding_ = 0;
};

class CVerticalLayoutUI : public CContainerUI {
 public:
  CDuiString GetClass() const override;               // "VerticalLayoutUI"
  void* GetInterface(const char16_t* name) override;  // "VerticalLayout"
  void SetPos(const UiRect& pos) override;
};

class CHorizontalLayoutUI : public CContainerUI {
 public:
  CDuiString GetClass() const override;               // "HorizontalLayoutUI"
  void* GetInterface(const char16_t* name) override;  // "HorizontalLayout"
  void SetPos(const UiRect& pos) override;
};

class CTabLayoutUI : public CContainerUI {
 public:
  CDuiString GetClass() const override;               // "TabLayoutUI"
  void* GetInterface(const char16_t* name) override;  // "TabLayout"

  // Shows page |index| and hides the others; false (nothing changed) for an index out of range.
  bool SelectItem(int index);
  bool SelectItem(CControlUI* control);
  int GetCurSel() const { return current_; }

  bool Add(CControlUI* control) override;
  bool AddAt(CControlUI* control, int index) override;
  bool Remove(CControlUI* control) override;
  void RemoveAll() override;
  void SetAttribute(const char16_t* name, const char16_t* value) override;
  void SetPos(const UiRect& pos) override;

 private:
  int current_ = -1;
};

}  // namespace DuiLib
