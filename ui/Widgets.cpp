#include "ui/Widgets.h"

#include <QButtonGroup>
#include <QMouseEvent>
#include <QPainter>
#include <QRadioButton>
#include <QToolButton>

#include <algorithm>

namespace zornik::ui {

// ---------------------------------------------------------------------------------------------
// RadioGroup

namespace {
constexpr int kCaptionHeight = 14;  // the items share the area below the caption
constexpr int kItemLeft = 8;
}  // namespace

RadioGroup::RadioGroup(const QString& caption, const QStringList& items, QWidget* parent)
    : QGroupBox(caption, parent), group_(new QButtonGroup(this)) {
  group_->setExclusive(true);
  for (int i = 0; i < items.size(); ++i) {
    auto* item = new QRadioButton(items[i], this);
    item->setObjectName(QStringLiteral("Item%1").arg(i));
    group_->addButton(item, i);
  }
  connect(group_, &QButtonGroup::idClicked, this, &RadioGroup::OnIdClicked);
  PlaceItems();
}

QRadioButton* RadioGroup::Item(int index) const {
  return qobject_cast<QRadioButton*>(group_->button(index));
}

int RadioGroup::ItemCount() const {
  return static_cast<int>(group_->buttons().size());
}

void RadioGroup::SetItemIndex(int index) {
  const int count = ItemCount();
  if (index >= count) {
    index = count - 1;
  }
  if (index < 0) {
    index = -1;
  }
  if (index == selected_) {
    return;
  }
  selected_ = index;
  if (index >= 0) {
    Item(index)->setChecked(true);  // setChecked raises no clicked signal
  } else if (QAbstractButton* checked = group_->checkedButton()) {
    group_->setExclusive(false);
    checked->setChecked(false);
    group_->setExclusive(true);
  }
}

void RadioGroup::OnIdClicked(int id) {
  if (id == selected_) {
    return;  // the selected item clicked again
  }
  selected_ = id;
  emit Click();
}

void RadioGroup::resizeEvent(QResizeEvent* event) {
  QGroupBox::resizeEvent(event);
  PlaceItems();
}

// The items share the height below the caption in equal rows, as a one-column radio group does.
void RadioGroup::PlaceItems() {
  const int count = ItemCount();
  if (count == 0) {
    return;
  }
  const int rowHeight = std::max(1, (height() - kCaptionHeight - 4) / count);
  const int itemHeight = std::min(rowHeight, 17);
  for (int i = 0; i < count; ++i) {
    const int top = kCaptionHeight + i * rowHeight + (rowHeight - itemHeight) / 2;
    Item(i)->setGeometry(kItemLeft, top, width() - kItemLeft - 4, itemHeight);
  }
}

// ---------------------------------------------------------------------------------------------
// UpDown

namespace {
constexpr int kRepeatDelayMs = 400;
constexpr int kRepeatIntervalMs = 100;

QToolButton* NewArrow(Qt::ArrowType arrow, const QString& name, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setObjectName(name);
  button->setArrowType(arrow);
  button->setAutoRepeat(true);
  button->setAutoRepeatDelay(kRepeatDelayMs);
  button->setAutoRepeatInterval(kRepeatIntervalMs);
  button->setFocusPolicy(Qt::NoFocus);
  return button;
}
}  // namespace

UpDown::UpDown(QWidget* parent)
    : QWidget(parent),
      up_(NewArrow(Qt::UpArrow, QStringLiteral("Up"), this)),
      down_(NewArrow(Qt::DownArrow, QStringLiteral("Down"), this)) {
  connect(up_, &QToolButton::clicked, this, [this] { emit Click(true); });
  connect(down_, &QToolButton::clicked, this, [this] { emit Click(false); });
}

void UpDown::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const int upper = height() / 2;
  up_->setGeometry(0, 0, width(), upper);
  down_->setGeometry(0, upper, width(), height() - upper);
}

// ---------------------------------------------------------------------------------------------
// DeviceTree

DeviceTree::DeviceTree(QWidget* parent) : QTreeWidget(parent) {
  setColumnCount(1);
  setHeaderHidden(true);
  setRootIsDecorated(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed);
}

QTreeWidgetItem* DeviceTree::Selected() const {
  const QList<QTreeWidgetItem*> items = selectedItems();
  return items.isEmpty() ? nullptr : items.first();
}

// The view lays its rows out on a timer, which a scan's pauses hold: without the layout and the
// repaint here, a device found by the scan would show (under an open root, or as the closed root's
// expand mark after a rescan) only once the scan had ended.
QTreeWidgetItem* DeviceTree::AddEntry(const QString& text) {
  auto* entry = new QTreeWidgetItem(Root(), QStringList{text});
  entry->setFlags(entry->flags() | Qt::ItemIsEditable);
  executeDelayedItemsLayout();
  viewport()->update();
  return entry;
}

void DeviceTree::RemoveEntries() {
  qDeleteAll(Root()->takeChildren());
}

void DeviceTree::mouseReleaseEvent(QMouseEvent* event) {
  QTreeWidget::mouseReleaseEvent(event);
  if (event->button() == Qt::LeftButton) {
    emit Click();
  }
}

// ---------------------------------------------------------------------------------------------
// ImageBox

ImageBox::ImageBox(QImage image, QWidget* parent) : QWidget(parent), image_(std::move(image)) {
  resize(image_.size());
}

QImage& ImageBox::Draft() {
  if (!drafting_) {
    if (!draftCurrent_) {
      draft_ = image_.copy();
      draftCurrent_ = true;
    }
    drafting_ = true;
  }
  return draft_;
}

bool ImageBox::Commit() {
  if (!drafting_) {
    return false;
  }
  drafting_ = false;
  if (draft_ == image_) {  // same size, format and pixels: the draft stays current
    return false;
  }
  image_ = draft_.copy();
  update();
  return true;
}

void ImageBox::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.drawImage(0, 0, image_);
}

}  // namespace zornik::ui
