// The viewer's Qt surroundings on a private X server: the popup menus built from the
// main window's item lists, the about box and its buttons, and the program's icon.
#include "viewer/qt/QtViewerUi.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/MessageBox.h"
#include "platform/WebBrowser.h"
#include "tests/platform/qt/NestedLoop.h"
#include "tests/platform/qt/XvfbSession.h"
#include "tests/support/RecordingMessageBox.h"
#include "viewer/WebPage.h"
#include "viewer/qt/QtAboutDlg.h"
#include "viewer/qt/QtViewerIcon.h"

namespace {

class RecordingBrowser final : public platform::WebBrowser {
 public:
  bool Open(const std::string& address) override {
    opened.push_back(address);
    return true;
  }
  std::vector<std::string> opened;
};

MenuItem Item(int32_t id, const char* text, bool checked = false, bool grayed = false) {
  MenuItem item;
  item.id = id;
  item.text = text;
  item.checked = checked;
  item.grayed = grayed;
  return item;
}

MenuItem Separator() {
  MenuItem item;
  item.separator = true;
  return item;
}

// The entry itself carries id 0, since what can be chosen are the items inside it; grayed disables
// the whole submenu.
MenuItem Submenu(const char* text, PopupMenu items, bool grayed = false) {
  MenuItem item = Item(0, text, false, grayed);
  item.submenu = std::move(items);
  return item;
}

class QtViewerUiTest : public xtest::ScreenTest {
 protected:
  void SetUp() override {
    xtest::ScreenTest::SetUp();
    // Without a started session no widget is created; owner_ and ui_ stay null, which the resets
    // in TearDown accept.
    if (!Started()) return;
    owner_ = std::make_unique<QWidget>();
    owner_->setGeometry(100, 100, 50, 50);
    owner_->show();
    ui_ = std::make_unique<QtViewerUi>(owner_.get());
  }
  // The order matters: ui_ was built on a raw pointer to owner_, so it goes first, and both go
  // before the session they were shown on.
  void TearDown() override {
    ui_.reset();
    owner_.reset();
    session_.reset();
  }

  static void Key(QWidget& target, int key, const QString& text = QString()) { xtest::PostKey(target, key, text); }

  std::unique_ptr<QWidget> owner_;
  std::unique_ptr<QtViewerUi> ui_;
};

// Separators, submenus, check marks, greyed items and mnemonics as the lists give them.
TEST_F(QtViewerUiTest, PopupMenusShowTheItemsAsListed) {
  const PopupMenu menu = {Submenu("ポーズの変更", {Item(10000, "ポーズ1", true), Item(10001, "ポーズ2")}),
                          Submenu("ランダムにポーズ切り替え", {Item(30000, "1秒")}, true),
                          Item(40000, "アニメーション再生", true, true),
                          Separator(),
                          Item(40003, "この作品について"),
                          Item(57665, "終了(&X)")};
  // One menu entry's state, copied while the menu is open so that the checks made after it has
  // closed touch no QAction.
  struct Seen {
    QString text;
    bool separator, enabled, checkable, checked, submenu;
    int id;
  };
  std::vector<Seen> top, sub;
  QTimer poll;
  xtest::WhenUp<QMenu>(
      poll,
      [&](QMenu& open) {
        for (QAction* a : open.actions()) {
          top.push_back({a->text(), a->isSeparator(), a->isEnabled(), a->isCheckable(), a->isChecked(),
                         a->menu() != nullptr, a->data().toInt()});
        }
        // value(0) yields null for an empty list, so an empty menu leaves sub empty and fails the
        // size check below instead of crashing in the callback.
        if (QAction* first = open.actions().value(0); first && first->menu()) {
          for (QAction* a : first->menu()->actions())
            sub.push_back({a->text(), a->isSeparator(), a->isEnabled(), a->isCheckable(), a->isChecked(), false,
                           a->data().toInt()});
        }
        // The mnemonic chooses the exit item.
        Key(open, Qt::Key_X, QStringLiteral("x"));
      },
      xtest::OpenPopup);
  // Returns only after the callback has pressed X, so top and sub are filled by the next line. The
  // result is the id of the item whose text holds "&X".
  EXPECT_EQ(ui_->TrackPopupMenu(menu, 120, 120), 57665);

  // Must stop the test on a mismatch, because the loop below indexes expected, which has six
  // entries, by the size of top.
  ASSERT_EQ(top.size(), 6u);
  // An item is expected to be checkable only when its list entry is checked: 40000 is both checked
  // and grayed, so it shows a mark while disabled, whereas 40003 has no check box at all.
  const Seen expected[] = {
      {QStringLiteral("ポーズの変更"), false, true, false, false, true, 0},
      {QStringLiteral("ランダムにポーズ切り替え"), false, false, false, false, true, 0},
      {QStringLiteral("アニメーション再生"), false, false, true, true, false, 40000},
      {QString(), true, true, false, false, false, 0},
      {QStringLiteral("この作品について"), false, true, false, false, false, 40003},
      {QStringLiteral("終了(&X)"), false, true, false, false, false, 57665},
  };
  for (size_t i = 0; i < top.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(top[i].text, expected[i].text);
    EXPECT_EQ(top[i].separator, expected[i].separator);
    EXPECT_EQ(top[i].enabled, expected[i].enabled);
    EXPECT_EQ(top[i].checkable, expected[i].checkable);
    EXPECT_EQ(top[i].checked, expected[i].checked);
    EXPECT_EQ(top[i].submenu, expected[i].submenu);
    // Submenus and separators are not choices, so the data their actions carry is left open.
    if (!expected[i].submenu && !expected[i].separator) {
      EXPECT_EQ(top[i].id, expected[i].id);
    }
  }
  ASSERT_EQ(sub.size(), 2u);
  EXPECT_EQ(sub[0].text, QStringLiteral("ポーズ1"));
  EXPECT_TRUE(sub[0].checked);
  EXPECT_EQ(sub[0].id, 10000);
  EXPECT_EQ(sub[1].text, QStringLiteral("ポーズ2"));
  EXPECT_FALSE(sub[1].checkable);
  EXPECT_EQ(sub[1].id, 10001);
}

// Closing the menu without a choice answers 0; so does choosing nothing but a greyed item.
TEST_F(QtViewerUiTest, APopupMenuClosedWithoutAChoiceAnswersZero) {
  // The grayed item has the mnemonic A. If the key did choose it, the call would answer 40000
  // instead of 0.
  const PopupMenu menu = {Item(40000, "アニメーション再生(&A)", false, true), Item(40003, "この作品について")};
  QTimer poll;
  xtest::WhenUp<QMenu>(
      poll,
      [&](QMenu& open) {
        Key(open, Qt::Key_A, QStringLiteral("a"));  // greyed: nothing happens
        Key(open, Qt::Key_Escape);
      },
      xtest::OpenPopup);
  EXPECT_EQ(ui_->TrackPopupMenu(menu, 120, 120), 0);
}

// The about box shows the work's texts as they stand (never as markup), and its buttons
// open the author's address only when it is a web address, and the two fixed ones.
TEST_F(QtViewerUiTest, TheAboutBoxShowsTheWorksTextsAndOpensOnlyWebAddresses) {
  // The texts given to the dialog, and the addresses the author button must pass to the browser
  // for them; an empty list means the click opens nothing.
  struct Case {
    AboutTexts texts;
    std::vector<std::string> authorOpens;
  };
  const Case cases[] = {
      {{"踊る人形", "(C) 2026 作者", "https://author.example/page"}, {"https://author.example/page"}},
      {{"<b>太字</b>", "<a href='x'>link</a>", ""}, {}},
      {{"名前", "", "file:///etc/passwd"}, {}},
      {{"名前", "", "javascript:alert(1)"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.texts.url);
    RecordingBrowser browser;
    // Declared after browser and before dialog, so on leaving each round the dialog goes first,
    // then the registration, and the browser it points to last.
    platform::ScopedService<platform::WebBrowser> installed(&browser);
    QtAboutDlg dialog(c.texts, owner_.get());
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("この作品について"));
    EXPECT_EQ(dialog.WorkNameLabel()->text().toStdString(), c.texts.workName);
    EXPECT_EQ(dialog.CopyrightLabel()->text().toStdString(), c.texts.copyright);
    // text() returns the raw string in every format, so the comparisons above would pass even if
    // "<b>" were rendered as bold. Only the format shows that markup is displayed literally.
    EXPECT_EQ(dialog.WorkNameLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(dialog.CopyrightLabel()->textFormat(), Qt::PlainText);
    EXPECT_TRUE(dialog.WorkNameLabel()->alignment() & Qt::AlignHCenter);
    EXPECT_TRUE(dialog.CopyrightLabel()->alignment() & Qt::AlignHCenter);
    EXPECT_EQ(dialog.AuthorButton()->text(), QStringLiteral("作者のホームページへ"));
    dialog.AuthorButton()->click();
    EXPECT_EQ(browser.opened, c.authorOpens);
    // Drops the author's address, so that the last check sees the two fixed ones alone, in click
    // order.
    browser.opened.clear();
    dialog.MakerButton()->click();
    dialog.PartnerButton()->click();
    EXPECT_EQ(browser.opened, (std::vector<std::string>{QtAboutDlg::kMakerAddress, QtAboutDlg::kPartnerAddress}));
  }
}

// When no browser can be started, a web-page button says so in a box that names the
// address; a text that is no web address still opens nothing and shows nothing.
TEST_F(QtViewerUiTest, AWebPageButtonSaysSoWhenNoBrowserStarts) {
  class RefusingBrowser final : public platform::WebBrowser {
   public:
    bool Open(const std::string& address) override {
      asked.push_back(address);
      return false;
    }
    std::vector<std::string> asked;
  } browser;
  platform::ScopedService<platform::WebBrowser> installed(&browser);
  RecordingMessageBox box;
  // Takes the place of the real message box, so a click in the loop leaves its text in box.texts
  // for the checks.
  platform::ScopedService<platform::MessageBox> boxes(&box);
  QtAboutDlg dialog(AboutTexts{"名前", "", "https://author.example/page"}, owner_.get());
  const struct {
    QPushButton* button;
    std::string address;
  } buttons[] = {{dialog.AuthorButton(), "https://author.example/page"},
                 {dialog.MakerButton(), QtAboutDlg::kMakerAddress},
                 {dialog.PartnerButton(), QtAboutDlg::kPartnerAddress}};
  for (const auto& b : buttons) {
    SCOPED_TRACE(b.address);
    // Each click is counted by itself: exactly one box per button, not a running total.
    box.texts.clear();
    b.button->click();
    ASSERT_EQ(box.texts.size(), 1u) << "nothing told the user";
    EXPECT_EQ(box.texts[0], kNoBrowserText + b.address);
  }
  box.texts.clear();
  // The refusing browser is still installed, and the loop has shown that a refusal brings up a
  // box. No box here therefore means the browser was not even asked.
  QtAboutDlg other(AboutTexts{"名前", "", "file:///etc/passwd"}, owner_.get());
  other.AuthorButton()->click();
  EXPECT_TRUE(box.texts.empty());
}

// Run from the menu it is modal, comes up visible with the group boxes' texts and ends
// with OK.
TEST_F(QtViewerUiTest, TheAboutBoxRunsModallyAndEndsWithOk) {
  QString title;
  QStringList labels;
  bool visible = false;
  QTimer poll;
  xtest::WhenUp<QtAboutDlg>(
      poll,
      [&](QtAboutDlg& dialog) {
        title = dialog.windowTitle();
        visible = dialog.isVisible() && dialog.isModal();
        // findChildren searches recursively, so it also reaches labels nested inside the group
        // boxes.
        for (const QLabel* label : dialog.findChildren<QLabel*>()) labels << label->text();
        // Comes last because it ends the modal run and lets RunAboutBox return.
        dialog.OkButton()->click();
      },
      xtest::OpenModal);
  ui_->RunAboutBox({"踊る人形", "(C) 2026 作者", "https://author.example/"});
  EXPECT_TRUE(visible);
  EXPECT_EQ(title, QStringLiteral("この作品について"));
  EXPECT_TRUE(labels.contains(QStringLiteral("踊る人形")));
  EXPECT_TRUE(labels.contains(QStringLiteral("(C) 2026 作者")));
  EXPECT_TRUE(labels.contains(QString::fromUtf8(QtAboutDlg::kMakerLine)));
  EXPECT_TRUE(labels.contains(QString::fromUtf8(QtAboutDlg::kPartnerLine)));
}

// RequestClose closes the main window after the event being handled, not at once.
TEST_F(QtViewerUiTest, RequestCloseClosesTheMainWindowFromTheEventLoop) {
  // The window must be seen open first; otherwise the final wait for it to be hidden could succeed
  // without any close.
  ASSERT_TRUE(session_->WaitUntil([&] { return owner_->isVisible(); }));
  ui_->RequestClose();
  // No events are processed between the request and this check, so a window already hidden here
  // would mean that RequestClose closed it directly.
  EXPECT_TRUE(owner_->isVisible());
  EXPECT_TRUE(session_->WaitUntil([&] { return !owner_->isVisible(); }));
}

// The icon has the small and large sizes and something drawn in each, on a transparent
// ground.
TEST_F(QtViewerUiTest, TheIconIsAFigureAtEverySize) {
  const QIcon icon = ViewerIcon();
  ASSERT_FALSE(icon.isNull());
  for (const int size : {16, 32, 48}) {
    SCOPED_TRACE(size);
    // A fixed 32-bit format with alpha, whatever format the pixmap converts to, so the alpha
    // values can be compared across sizes.
    const QImage image = icon.pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32);
    // QIcon may return a smaller pixmap than asked for but does not enlarge one, so a missing size
    // shows up here, before the loop reads pixels by size.
    ASSERT_EQ(image.width(), size);
    int opaque = 0;
    // Each comparison adds 0 or 1, counting the pixels that are more than about half opaque.
    for (int y = 0; y < size; ++y)
      for (int x = 0; x < size; ++x) opaque += qAlpha(image.pixel(x, y)) > 128;
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
    // The figure must fill more than an eighth and less than three quarters of the square. At 16
    // that is more than 32 and fewer than 192 of 256 pixels, which rules out both a nearly blank
    // icon and a filled block.
    EXPECT_GT(opaque, size * size / 8);
    EXPECT_LT(opaque, size * size * 3 / 4);
  }
}

}  // namespace
