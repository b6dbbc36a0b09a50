// The kinds of control the windows need beyond Qt's own, with the behaviour the handlers rely on:
// - RadioGroup: a captioned group of radio items whose Click is raised only when the operator
//   picks an item other than the selected one, never for a selection set by program code;
// - UpDown: a pair of arrow buttons reporting up or down per click, repeating while held;
// - DeviceTree: a tree whose Click is raised on every left mouse click, after the click has
//   changed the selection, with in-place editing of entry texts;
// - ImageBox: a fixed drawing surface that shows its off-screen bitmap.
#pragma once

#include <QGroupBox>
#include <QImage>
#include <QStringList>
#include <QTreeWidget>
#include <QWidget>

class QButtonGroup;
class QRadioButton;
class QToolButton;

namespace zornik::ui {

class RadioGroup : public QGroupBox {
  Q_OBJECT
 public:
  RadioGroup(const QString& caption, const QStringList& items, QWidget* parent);

  // The selected item, -1 when none is selected.
  int ItemIndex() const { return selected_; }
  // Selects an item without raising Click. An index beyond the last item selects the last item;
  // a negative index leaves no item selected. Selecting the selected item changes nothing.
  void SetItemIndex(int index);
  QRadioButton* Item(int index) const;
  int ItemCount() const;

 signals:
  // The operator picked an item other than the selected one; ItemIndex() is already the new one.
  void Click();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void OnIdClicked(int id);
  void PlaceItems();

  QButtonGroup* group_;
  int selected_ = -1;
};

class UpDown : public QWidget {
  Q_OBJECT
 public:
  explicit UpDown(QWidget* parent);

  QToolButton* UpArrow() const { return up_; }
  QToolButton* DownArrow() const { return down_; }

 signals:
  // One click of an arrow, or one repeat while it is held: `up` for the upper arrow.
  void Click(bool up);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QToolButton* up_;
  QToolButton* down_;
};

class DeviceTree : public QTreeWidget {
  Q_OBJECT
 public:
  explicit DeviceTree(QWidget* parent);

  QTreeWidgetItem* Root() const { return topLevelItem(0); }
  // The selected entry, nullptr when none is selected.
  QTreeWidgetItem* Selected() const;
  // A new last entry under the root, editable in place; the root is not opened.
  QTreeWidgetItem* AddEntry(const QString& text);
  // Removes every entry under the root; the root stays.
  void RemoveEntries();

 signals:
  void Click();

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
};

// The picture can be drawn on directly (Picture(), then update()), or through a draft: Draft()
// gives a copy of the picture to draw on, and Commit() shows it only if its pixels differ from
// the picture's, so a redraw that comes out the same repaints nothing. The draft is kept between
// redraws: while nothing changes, a redraw copies no picture.
class ImageBox : public QWidget {
  Q_OBJECT
 public:
  ImageBox(QImage image, QWidget* parent);

  // The picture shown; the first form may be drawn on (then update()).
  QImage& Picture() {
    draftCurrent_ = false;
    return image_;
  }
  const QImage& Picture() const { return image_; }

  // The draft of the current redraw: a copy of the picture when the redraw starts (the first
  // call since the last Commit), then whatever has been drawn on it.
  QImage& Draft();
  // Ends the redraw: a draft whose pixels differ from the picture's becomes the picture and is
  // repainted. True when it did.
  bool Commit();
  // The picture is what the last Commit left, and nothing has drawn on it since.
  bool ShowsLastDraft() const { return draftCurrent_ && !drafting_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QImage image_;
  QImage draft_;               // never shares its pixels with image_
  bool draftCurrent_ = false;  // draft_ holds the same pixels as image_
  bool drafting_ = false;
};

}  // namespace zornik::ui
