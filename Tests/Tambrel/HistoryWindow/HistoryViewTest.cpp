/*
 * Drives the history view in a shown window and checks what a user meets there: rows, keys,
 * clicks, footer, state messages, embedded cards, accessible elements and painting. The fixture
 * builds the window on first use, puts a search field above the view, and records the view's
 * actions in one shared structure. Tests send events to the field, the list or the row delegate,
 * let the model's results arrive, and then read the view and its list model. Where layout, colours
 * or preferences take effect later, pending Qt events are processed first. The last two tests
 * check text picking and the scroll cue on their own, without a window.
 */
#include "HistoryWindow/HistoryView.h"

#include "HistoryWindow/ClipRowDelegate.h"
#include "HistoryWindow/HistoryListModel.h"
#include "HistoryWindow/RecognizedTextLayout.h"
#include "HistoryWindow/ThumbnailCache.h"
#include "Shell/AppPreferences.h"
#include "Shell/AppearanceCoordinator.h"
#include "Shell/InMemorySettingsDomain.h"
#include "Style/BrelStyle.h"
#include "Style/KeyCap.h"
#include "TestSupport/HistoryWindowTesting.h"

#include <QAbstractItemModelTester>
#include <QAccessible>
#include <QApplication>
#include <QBuffer>
#include <QEnterEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <gtest/gtest.h>

namespace tambrel {
namespace {

using testing::clipOfKind;
using testing::HistoryModelFixture;
using testing::savedLogin;
using testing::textClip;

// What the view asked of its surroundings, in the order it asked. The flag beside a used clip's
// title is the action's plain argument: Return gives false and Shift+Return gives true.
struct Calls
{
    std::vector<std::pair<QString, bool>> used;
    std::vector<QString> edited;
    std::vector<QString> copied;
    int dismissed = 0;
    int beeps = 0;
    std::vector<QString> typedIntoSearch;
};

class HistoryViewTest : public ::testing::Test, protected HistoryModelFixture
{
protected:
    HistoryViewTest() : preferences(std::make_unique<InMemorySettingsDomain>()) {}

    // Builds the window and the view on the first call and returns the same view afterwards. The
    // actions and passwordList are handed over at that moment, so a test that needs its own
    // password views must set passwordList before it first calls this.
    HistoryView& view()
    {
        if (!m_window) {
            m_window = std::make_unique<QWidget>();
            auto* layout = new QVBoxLayout(m_window.get());
            search = new QLineEdit(m_window.get());
            layout->addWidget(search);
            HistoryViewActions actions;
            actions.onUse = [this](const ClipItem& clip, bool plain) {
                calls.used.emplace_back(clip.title, plain);
            };
            actions.onEdit = [this](const ClipItem& clip) { calls.edited.push_back(clip.title); };
            actions.onCopyRecognizedText = [this](const QString& text) { calls.copied.push_back(text); };
            actions.onDismiss = [this] { ++calls.dismissed; };
            actions.beep = [this] { ++calls.beeps; };
            // As the panel's toolbar does: the field takes the keyboard, then the key.
            actions.onTypeIntoSearch = [this](const QKeyEvent& key) {
                calls.typedIntoSearch.push_back(key.text());
                search->setFocus();
                // The key comes in as const, while sendEvent() needs an event the receiver can
                // accept or ignore, so an equal one is made. The focus moves first, so the field
                // already has the keyboard when the letter arrives.
                QKeyEvent typed(key.type(), key.key(), key.modifiers(), key.text());
                QApplication::sendEvent(search, &typed);
            };
            m_view = new HistoryView(store, passwords, preferences, model(), actions, thumbnails, clock,
                                     passwordList, m_window.get());
            layout->addWidget(m_view);
            m_window->resize(720, 560);
            m_window->show();
            search->setFocus();
        }
        return *m_view;
    }

    // Sends a key press to the search field, as typing in the panel does.
    bool press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QKeyEvent event(QEvent::KeyPress, key, modifiers);
        QApplication::sendEvent(search, &event);
        // True means the key was consumed and put nothing into the field. Once the field holds
        // text this is false whatever the key did, so tests that use it set their query on the
        // model and leave the field empty.
        return event.isAccepted() && search->text().isEmpty();
    }

    AppPreferences preferences;
    ThumbnailCache thumbnails;
    Calls calls;
    QLineEdit* search = nullptr;
    PasswordListFactory passwordList;

private:
    // Declared after the preferences, the thumbnails and the call record, so it is destroyed
    // before them: the view and its callbacks refer to these and must go first.
    std::unique_ptr<QWidget> m_window;
    // Owned by the window through Qt's parent relation, as the search field is, so neither is
    // deleted here.
    HistoryView* m_view = nullptr;

protected:
    QWidget* window() const { return m_window.get(); }
};

TEST_F(HistoryViewTest, ListModelPassesTheModelTesterThroughResets)
{
    add({textClip(QStringLiteral("alpha note"), 1), textClip(QStringLiteral("beta"), 2)});
    view();
    // From here on the tester watches the model's signals and indexes and ends the run at the
    // first broken rule. The query and filter changes below are therefore checks in themselves,
    // beyond the row counts.
    QAbstractItemModelTester tester(view().listModel(),
                                    QAbstractItemModelTester::FailureReportingMode::Fatal);
    settle();
    EXPECT_EQ(view().listModel()->rowCount(), 2);
    addLogin(savedLogin(QStringLiteral("Alpha Bank"), QStringLiteral("me")));
    model().setQuery(QStringLiteral("alpha"));
    settle();
    EXPECT_EQ(view().listModel()->rowCount(), 2);
    // "alpha" leaves one of the two clips and brings in the login. The test accepts either order
    // of the two rows.
    EXPECT_TRUE(view().listModel()->passwordEntryAt(0) || view().listModel()->passwordEntryAt(1));
    model().moveSelection(1);
    model().setFilter(HistoryFilter::images);
    settle();
    EXPECT_EQ(view().listModel()->rowCount(), 0);
}

TEST_F(HistoryViewTest, KeysReachThePanelActionsAndTypingReachesTheSearchField)
{
    add({textClip(QStringLiteral("first"), 1), clipOfKind(ClipKind::image, QStringLiteral("shot"), 2)});
    view();
    settle();
    // The newer clip, shot, starts out selected, so Down goes to first. Shift+Return uses that one
    // plainly and Alt+Enter edits it; Up goes back to shot, which the keypad's Enter uses in the
    // normal way.
    EXPECT_TRUE(press(Qt::Key_Down));
    EXPECT_TRUE(press(Qt::Key_Return, Qt::ShiftModifier));
    // Qt reports the keypad's Enter with KeypadModifier set, so the view must look past that flag
    // to see Alt alone.
    EXPECT_TRUE(press(Qt::Key_Enter, Qt::AltModifier | Qt::KeypadModifier));
    EXPECT_TRUE(press(Qt::Key_Up));
    EXPECT_TRUE(press(Qt::Key_Enter, Qt::KeypadModifier));
    EXPECT_TRUE(press(Qt::Key_Escape));
    EXPECT_EQ(calls.used, (std::vector<std::pair<QString, bool>>{{QStringLiteral("first"), true},
                                                                 {QStringLiteral("shot"), false}}));
    EXPECT_EQ(calls.edited, std::vector<QString>{QStringLiteral("first")});
    EXPECT_EQ(calls.dismissed, 1);

    // Unlike the keys sent by press(), this event carries text, which the field inserts when the
    // view leaves the key alone.
    QKeyEvent letter(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
    QApplication::sendEvent(search, &letter);
    EXPECT_EQ(search->text(), QStringLiteral("x"));
}

// A letter typed on the list goes to the search field and searches; it never moves a cursor of the
// list's own to another row than the one Return and the row's menu act on.
TEST_F(HistoryViewTest, ALetterTypedOnTheListSearchesInsteadOfNamingAnotherRow)
{
    add({textClip(QStringLiteral("meeting note"), 1), textClip(QStringLiteral("alpha"), 2),
         textClip(QStringLiteral("zulu"), 3)});
    view();
    settle();
    // The field searches, as the panel's toolbar field does.
    QObject::connect(search, &QLineEdit::textEdited, &model(), [this](const QString& text) { model().setQuery(text); });
    QListView* list = view().list();
    list->setFocus();
    // Kept for comparison after the key, as a list view's built-in keyboard search would move the
    // current index.
    const QModelIndex before = list->currentIndex();
    const std::optional<QUuid> selected = model().selectedID();
    ASSERT_EQ(selected, idOf(QStringLiteral("zulu")));

    // "n" starts no title but "meeting note"'s second word, and is in no other clip.
    QKeyEvent letter(QEvent::KeyPress, Qt::Key_N, Qt::NoModifier, QStringLiteral("n"));
    QApplication::sendEvent(list, &letter);
    EXPECT_EQ(calls.typedIntoSearch, std::vector<QString>{QStringLiteral("n")});
    EXPECT_EQ(search->text(), QStringLiteral("n"));
    EXPECT_EQ(model().query(), QStringLiteral("n"));
    // The query has changed but its results have not landed, so the rows are still the old ones,
    // and neither the list's cursor nor the model's selection may have moved.
    EXPECT_EQ(list->currentIndex(), before) << "the list moved its own cursor to row " << list->currentIndex().row();
    EXPECT_EQ(model().selectedID(), selected);

    // A space on the list neither searches nor moves the list's cursor.
    list->setFocus();
    QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    QApplication::sendEvent(list, &space);
    // Still the one letter from before: the space was not passed on to the search.
    EXPECT_EQ(calls.typedIntoSearch.size(), 1u);
    EXPECT_EQ(list->currentIndex(), before);
    settle();
    // Now the results for "n" are in. The selected zulu is not among them, so the selection goes
    // to the one clip that matches.
    EXPECT_EQ(model().selectedItem()->title, QStringLiteral("meeting note"));
}

// When the results of a new search keep the earlier selection, far down among them, the row comes
// into view: Return never acts on a row the user cannot see.
TEST_F(HistoryViewTest, ANewSearchBringsTheSelectedRowIntoView)
{
    for (int i = 0; i < 60; ++i) {
        // Even numbers become notes and odd ones others, 30 of each, mixed through the list.
        add({textClip((i % 2 == 0 ? QStringLiteral("note %1") : QStringLiteral("other %1")).arg(i), i)});
    }
    view();
    settle();
    // The oldest note, last among the notes.
    model().setSelectedID(idOf(QStringLiteral("note 0")));
    model().setQuery(QStringLiteral("note"));
    settle();
    ASSERT_EQ(model().selectedItem()->title, QStringLiteral("note 0"));
    QListView* list = view().list();
    const QModelIndex row = view().listModel()->index(view().listModel()->rowOfClip(*model().selectedID()));
    // Among the 30 notes, listed newest first, note 0 is the last, which is row 29.
    ASSERT_EQ(row.row(), 29);
    // The scrolling may take a while after the results land, so this polls for up to five seconds
    // until the whole row lies inside the viewport.
    EXPECT_TRUE(QTest::qWaitFor([&] { return list->viewport()->rect().contains(list->visualRect(row)); }, 5000))
        << "the selected row stands at " << list->visualRect(row).top() << " in a viewport "
        << list->viewport()->height() << " high";

    // Results whose selected row is among the first shown stay at the top.
    model().setSelectedID(idOf(QStringLiteral("note 58")));
    // "not" still matches just the 30 notes. The newest of them, note 58, is row 0, so there is
    // nothing to scroll to.
    model().setQuery(QStringLiteral("not"));
    settle();
    QCoreApplication::processEvents();
    EXPECT_EQ(list->verticalScrollBar()->value(), 0);
}

// Moving the selection with the keys glides the list to centre the row, rather than jumping.
TEST_F(HistoryViewTest, TheSelectionGlidesToTheCentre)
{
    for (int i = 0; i < 60; ++i) {
        add({textClip(QStringLiteral("clip %1").arg(i), i)});
    }
    view();
    settle();
    QScrollBar* bar = view().list()->verticalScrollBar();
    // Without room to scroll, the comparison of positions below would say nothing.
    ASSERT_GT(bar->maximum(), 0);
    // Twenty steps lead to row 20 of 60, far enough from both ends for the row to be centred.
    for (int i = 0; i < 20; ++i) {
        EXPECT_TRUE(press(Qt::Key_Down));
    }
    ASSERT_TRUE(model().selectedID().has_value());
    const QModelIndex selected =
        view().listModel()->index(view().listModel()->rowOfClip(*model().selectedID()));
    // Right after the key the list has not moved yet; it gets there within a moment.
    const int start = bar->value();
    // Lets the event loop run for 400 ms, long enough for the movement to end before the position
    // is read again.
    QTest::qWait(400);
    const int settled = bar->value();
    EXPECT_NE(start, settled) << "the list glides rather than jumping at once";
    const QRect row = view().list()->visualRect(selected);
    const int viewportMiddle = view().list()->viewport()->height() / 2;
    // The row's centre may be off the middle of the viewport by up to one row height.
    EXPECT_LE(std::abs(row.center().y() - viewportMiddle), row.height()) << row.center().y();
}

TEST_F(HistoryViewTest, TheListKeepsAnInsetAboveItsFirstRowAndBelowItsLast)
{
    for (int i = 0; i < 60; ++i) {
        add({textClip(QStringLiteral("clip %1").arg(i), i)});
    }
    view();
    settle();
    QListView* list = view().list();
    QScrollBar* bar = list->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    // visualRect() answers in the viewport's coordinates, while the inset is measured from the
    // edge of the list itself, so the rectangle is carried over first.
    const auto inList = [list](const QRect& rect) {
        return QRect(list->viewport()->mapTo(list, rect.topLeft()), rect.size());
    };
    bar->setValue(0);
    EXPECT_EQ(inList(list->visualRect(view().listModel()->index(0))).top(), 5);
    bar->setValue(bar->maximum());
    const QModelIndex last = view().listModel()->index(view().listModel()->rowCount() - 1);
    // QRect::bottom() is the last pixel row inside the rectangle, and the list's own last pixel
    // row is height() - 1. Their difference is the number of free pixels below the last row, 5 as
    // at the top.
    EXPECT_EQ(list->height() - 1 - inList(list->visualRect(last)).bottom(), 5);
}

TEST_F(HistoryViewTest, RowsTakeTheHeightsOfTheListsWidthAtEveryShowingAndResize)
{
    // Texts that wrap at a narrow width and fit one line at the panel's, an image row and a
    // multi-line text, with the results settled before the view exists, as at a second showing.
    ClipItem image = clipOfKind(ClipKind::image, QStringLiteral("shot"), 1);
    image.representations = {{0, QStringLiteral("public.png"), testing::png(40, 30)}};
    // A recognition version marks the image as done, so its row is not laid out as one still
    // waiting for text.
    image.textRecognitionVersion = 2;
    add({textClip(QStringLiteral("one two three four five six seven eight nine ten"), 2), image,
         textClip(QStringLiteral("first line\nsecond line\nthird line"), 3),
         textClip(QStringLiteral("eleven twelve thirteen fourteen fifteen sixteen"), 4)});
    settle();
    ASSERT_TRUE(model().selectedID());
    for (int showing = 0; showing < 3; ++showing) {
        // A new window and view for each showing, over the same settled model. The window owns the
        // view through the layout, so both go at the end of the round.
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        // Built without a parent and then put in its window, as the panel does at every showing.
        auto* shown = new HistoryView(store, passwords, preferences, model(), {}, thumbnails, clock, {});
        layout->addWidget(shown);
        window.resize(720, 560);
        window.show();
        QCoreApplication::processEvents();
        // The first width is the one the window already has. Then the list gets narrower, where
        // texts wrap into taller rows, and wider again, where those rows must lose the added
        // height.
        for (const int width : {720, 520, 760}) {
            window.resize(width, 560);
            QCoreApplication::processEvents();
            QListView* list = shown->list();
            ASSERT_EQ(list->model()->rowCount(), 4);
            QStyleOptionViewItem option;
            // Gives the option the viewport's rectangle and font, so the delegate measures the row
            // for the width the list really has.
            option.initFrom(list->viewport());
            // Starts from where the first row stands instead of zero, so an inset or a scrolled
            // list does not disturb the check for gaps.
            int bottom = list->visualRect(list->model()->index(0, 0)).top();
            for (int row = 0; row < 4; ++row) {
                const QModelIndex index = list->model()->index(row, 0);
                const QRect rect = list->visualRect(index);
                EXPECT_EQ(rect.height(), shown->rowDelegate()->sizeHint(option, index).height())
                    << "showing " << showing << ", width " << width << ", row " << row;
                EXPECT_EQ(rect.top(), bottom) << "no gap above row " << row << " at width " << width;
                // QRect::bottom() still belongs to the row, so the next row has to start one pixel
                // lower.
                bottom = rect.bottom() + 1;
            }
            // The selected row is on screen and painted as selected.
            const int selected = shown->listModel()->rowOfClip(*model().selectedID());
            ASSERT_GE(selected, 0);
            EXPECT_TRUE(
                list->viewport()->rect().intersects(list->visualRect(list->model()->index(selected, 0))));
            EXPECT_TRUE(list->model()->index(selected, 0).data(HistoryListModel::IsSelectedRole).toBool());
        }
        window.hide();
    }
}

TEST_F(HistoryViewTest, ReturnWithNothingSelectedIsConsumedAndDoesNothing)
{
    view();
    settle();
    // Return is taken although there is no clip to use: the event counts as handled, yet no use is
    // recorded.
    EXPECT_TRUE(press(Qt::Key_Return));
    EXPECT_TRUE(press(Qt::Key_Down));
    EXPECT_TRUE(calls.used.empty());
    EXPECT_EQ(view().content(), HistoryContent::emptyHistory);
}

// What the user sees while the panel's search runs: opened over a full history, or opened again
// after a query without matches, it never says the history is empty on its way to the rows.
TEST_F(HistoryViewTest, APanelOverAFullHistoryNeverInvitesAFirstCopyBeforeItsRows)
{
    add({textClip(QStringLiteral("alpha"), 1), textClip(QStringLiteral("beta"), 2)});
    // Gathers the content at every results and query signal, so a state that lasts only for a
    // moment is caught too.
    std::vector<HistoryContent> shown;
    const auto follow = [this, &shown] {
        QObject::connect(&model(), &HistoryViewModel::resultsChanged, &view(),
                         [this, &shown] { shown.push_back(view().content()); });
        QObject::connect(&model(), &HistoryViewModel::queryChanged, &view(),
                         [this, &shown] { shown.push_back(view().content()); });
    };
    // Read before the first search has landed, when the model has no rows although the store holds
    // two clips.
    shown.push_back(view().content());
    follow();
    ASSERT_TRUE(waitWhileSearching());
    EXPECT_EQ(view().content(), HistoryContent::clipList);
    EXPECT_EQ(view().list()->model()->rowCount(), 2);

    model().setQuery(QStringLiteral("zzz"));
    settle();
    EXPECT_EQ(view().content(), HistoryContent::noMatch);
    model().resetInteraction();
    ASSERT_TRUE(waitWhileSearching());
    EXPECT_EQ(view().content(), HistoryContent::clipList);
    // The list covers both openings: the first one, and the reset after a query without matches.
    for (const HistoryContent content : shown) {
        EXPECT_NE(content, HistoryContent::emptyHistory);
    }
}

TEST_F(HistoryViewTest, StatesAndFooterFollowTheModel)
{
    view();
    settle();
    EXPECT_EQ(view().content(), HistoryContent::emptyHistory);
    preferences.setCaptureEnabled(false);
    // The view follows a changed preference only once pending events have been handled.
    QCoreApplication::processEvents();
    EXPECT_EQ(view().content(), HistoryContent::capturePaused);
    EXPECT_FALSE(view().footer().capturing);

    add({textClip(QStringLiteral("hello"), 1)});
    settle();
    // Capture is still off here, but with a clip to show the list takes precedence over the paused
    // message.
    EXPECT_EQ(view().content(), HistoryContent::clipList);
    EXPECT_EQ(view().findChild<QLabel*>(QStringLiteral("footerCount"))->text(), QStringLiteral("1 clip"));
    preferences.setCaptureEnabled(true);
    QCoreApplication::processEvents();
    EXPECT_TRUE(view().footer().capturing);

    model().setQuery(QStringLiteral("zzz"));
    settle();
    EXPECT_EQ(view().content(), HistoryContent::noMatch);
    EXPECT_EQ(view().footer().count, QStringLiteral("0 clips"));

    addLogin(savedLogin(QStringLiteral("zzz.example"), QStringLiteral("me")));
    settle();
    // The login alone matches "zzz": the list comes back with no clip in it, the footer counts the
    // login as saved, and no key hints are given.
    EXPECT_EQ(view().content(), HistoryContent::clipList);
    EXPECT_EQ(view().footer().passwordCounts, QStringLiteral("1 saved · 0 detected"));
    EXPECT_TRUE(view().footer().hints.empty());

    model().setFilter(HistoryFilter::passwordManager);
    // The password list takes over as soon as the filter is set, without waiting for a search.
    EXPECT_EQ(view().content(), HistoryContent::passwordList);
    EXPECT_TRUE(view().footer().showsVaultNote);
    // Under the password list the view leaves Return alone, whereas Escape still dismisses the
    // panel.
    EXPECT_FALSE(press(Qt::Key_Return));
    EXPECT_TRUE(press(Qt::Key_Escape));
    EXPECT_EQ(calls.dismissed, 1);
}

// Switching the appearance recolours the panel on screen: its fills and the labels and symbols
// made when it was built.
TEST_F(HistoryViewTest, SwitchingTheAppearanceRecoloursTheOpenPanel)
{
    // The appearance belongs to the whole application. Restoring it in a destructor also works
    // when an ASSERT leaves the test early, so later tests do not inherit a forced appearance.
    struct SystemAfterwards
    {
        ~SystemAfterwards() { AppearanceCoordinator::applyToApplication(AppearancePreference::system); }
    } restore;
    AppearanceCoordinator::applyToApplication(AppearancePreference::light);
    add({textClip(QStringLiteral("hello"), 1)});
    view();
    settle();
    auto* list = view().findChild<QListView*>(QStringLiteral("clipList"));
    ASSERT_NE(list, nullptr);
    const auto listFill = [&] {
        // A spot near the lower left corner of the viewport. With a single row at the top, this
        // shows the list's bare background.
        const QPoint spot = list->viewport()->mapTo(&view(), QPoint(2, list->viewport()->height() - 3));
        return view().grab().toImage().pixelColor(spot);
    };
    const auto footerText = [&] {
        return view()
            .findChild<QLabel*>(QStringLiteral("footerCount"))
            ->palette()
            .color(QPalette::WindowText);
    };
    const BrelAppearance light{QApplication::palette(), false};
    EXPECT_EQ(listFill().rgb(), BrelStyle::listSurface(light).rgb());

    // The view was built in light, so dark checks the change and the second round checks the way
    // back.
    for (const AppearancePreference next : {AppearancePreference::dark, AppearancePreference::light}) {
        AppearanceCoordinator::applyToApplication(next);
        QCoreApplication::processEvents();
        // Taken after the switch, because the expected colours are worked out from the
        // application's present palette.
        const BrelAppearance now{QApplication::palette(), false};
        EXPECT_EQ(listFill().rgb(), BrelStyle::listSurface(now).rgb()) << int(next);
        EXPECT_EQ(view().palette().color(QPalette::Window).rgb(), BrelStyle::surface(now).rgb()) << int(next);
        EXPECT_EQ(footerText().rgb(), BrelStyle::secondaryText(now).rgb()) << int(next);
    }
}

TEST_F(HistoryViewTest, TheFooterLeavesOutKeyHintsRatherThanCutItsTexts)
{
    // A text clip and a login matching the query: every hint, the open shortcut and both counts.
    add({textClip(QStringLiteral("alpha note"), 1)});
    addLogin(savedLogin(QStringLiteral("alpha.example"), QStringLiteral("me")));
    model().setQuery(QStringLiteral("alpha"));
    view();
    settle();
    // The four hints account for the first four key caps expected below; the fifth belongs to the
    // open shortcut.
    ASSERT_EQ(view().footer().hints.size(), 4u);
    ASSERT_TRUE(view().footer().passwordCounts);
    // Goes through the view's child widgets and keeps the text of those that are key caps and not
    // hidden within the view, in the order findChildren() gives them.
    const auto shownCaps = [this] {
        QStringList caps;
        for (const QWidget* widget : view().findChildren<QWidget*>()) {
            const auto* cap = dynamic_cast<const KeyCap*>(widget);
            if (cap && cap->isVisibleTo(&view())) {
                caps << cap->text();
            }
        }
        return caps;
    };
    QWidget* row = view().findChild<QLabel*>(QStringLiteral("footerCount"))->parentWidget();
    // From wide to narrow and then to a middle width, so the footer has to adapt in both
    // directions.
    for (const int width : {1100, 680, 900}) {
        window()->resize(width, 560);
        QCoreApplication::processEvents();
        // Nothing is squeezed below the width its text needs.
        EXPECT_LE(row->layout()->minimumSize().width(), row->width()) << width;
        for (const QLabel* label : row->findChildren<QLabel*>()) {
            if (label->isVisibleTo(&view())) {
                EXPECT_GE(label->width(), label->minimumSizeHint().width()) << label->text().toStdString();
            }
        }
        const QStringList caps = shownCaps();
        // The Return hint has to survive at the narrow width too, whatever else is left out.
        EXPECT_TRUE(caps.contains(QStringLiteral("Return"))) << width;
        if (width == 1100) {
            // At this width there is room for everything, so the list also fixes the order of the
            // hints.
            EXPECT_EQ(caps, (QStringList{QStringLiteral("↑↓"), QStringLiteral("Return"),
                                         QStringLiteral("Shift+Return"), QStringLiteral("Alt+Return"),
                                         QStringLiteral("Alt+Shift+W")}));
        } else if (width == 680) {
            EXPECT_FALSE(caps.contains(QStringLiteral("Alt+Return"))) << "the edit hint goes first";
        }
    }
}

TEST_F(HistoryViewTest, StateMessagesWrapWholeWithinTheirWidth)
{
    struct Case
    {
        const char* name;
        QString query;
        HistoryContent content;
        int panelWidth;
    };
    const Case cases[] = {
        {"empty history", QString(), HistoryContent::emptyHistory, 720},
        {"empty history, wide panel", QString(), HistoryContent::emptyHistory, 1200},
        {"no match", QStringLiteral("zzz"), HistoryContent::noMatch, 720},
    };
    view();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model().setQuery(c.query);
        settle();
        ASSERT_EQ(view().content(), c.content);
        // Here window() is Qt's own call on the view and gives its top-level widget, so the whole
        // panel is resized.
        view().window()->resize(c.panelWidth, 560);
        QCoreApplication::processEvents();
        const auto* message = view().findChild<QLabel*>(QStringLiteral("stateMessage"));
        ASSERT_NE(message, nullptr);
        ASSERT_TRUE(message->isVisible());
        // The limit of 420 holds in the 1200 pixel panel as well: a wide panel does not stretch
        // the message into one long line.
        EXPECT_LE(message->width(), 420);
        // Wraps the same text in the same font at the label's present width. The height of 10000
        // is just ample room, so the result is the height that the lines really need.
        const QRect needed = QFontMetrics(message->font())
                                 .boundingRect(QRect(0, 0, message->width(), 10000),
                                               Qt::AlignHCenter | Qt::TextWordWrap, message->text());
        EXPECT_GE(message->height(), needed.height()) << "lines cut off";
        // A word too long to wrap would make the measured text wider than the label.
        EXPECT_LE(needed.width(), message->width());
    }
}

TEST_F(HistoryViewTest, TheHistorysMessageLineStandsAboveTheEmptyStateAndTheList)
{
    const QString message = ClipboardStore::unreadableArchiveMessage(
        {QStringLiteral("/data/com.pelgrove.Tambrel/history-corrupt-2026-01-02T03-04-05Z.tmbrl")});
    // Set before the view exists, so the view has to pick up an error that is already there, not
    // just one that comes later.
    store.setLastError(message);
    view();
    settle();
    EXPECT_EQ(view().content(), HistoryContent::emptyHistory);
    // messageLine() is null while no line is shown, so it is checked before its text is read.
    ASSERT_NE(view().messageLine(), nullptr) << "the empty history says why it is empty";
    EXPECT_EQ(view().messageLine()->text(), message);
    EXPECT_TRUE(
        view().messageLine()->text().contains(QStringLiteral("history-corrupt-2026-01-02T03-04-05Z.tmbrl")));

    add({textClip(QStringLiteral("hello"), 1)});
    settle();
    EXPECT_EQ(view().content(), HistoryContent::clipList);
    ASSERT_NE(view().messageLine(), nullptr);
    // The list's origin is mapped into the view's coordinates, so that it can be compared with the
    // line's geometry there.
    EXPECT_LT(view().messageLine()->geometry().bottom(), view().list()->mapTo(&view(), QPoint(0, 0)).y() + 1)
        << "the line stands above the list";

    // The password list shows the password manager's own line instead.
    model().setFilter(HistoryFilter::passwordManager);
    EXPECT_EQ(view().messageLine(), nullptr);
    model().setFilter(HistoryFilter::all);
    // The store still holds the error, so the line returns with the clips and goes for good when
    // the error is cleared.
    EXPECT_NE(view().messageLine(), nullptr);
    store.setLastError(std::nullopt);
    EXPECT_EQ(view().messageLine(), nullptr);
}

// What the panel asked of the password views for embedded cards.
struct EmbeddedRequest
{
    // Held by value, so they can still be compared after the factory call that handed over the
    // context has ended.
    std::vector<PasswordRecord> records;
    std::vector<PasswordSuggestion> suggestions;
    const HistoryViewModel* model = nullptr;
};

TEST_F(HistoryViewTest, MatchingLoginsGetEmbeddedCardsThatKeepTheirRowsAcrossResults)
{
    std::vector<EmbeddedRequest> requests;
    // Set before the first view() call, which hands the factory to the view. One request is
    // recorded per card made, so the number of requests tells whether a card was kept or built
    // anew.
    passwordList = [&requests](const PasswordListContext& context, QWidget* parent) -> QWidget* {
        if (!context.embeddedEntry) {
            return nullptr; // the full list: the panel's note
        }
        requests.push_back(
            {context.embeddedEntry->records(), context.embeddedEntry->suggestions(), &context.model});
        auto* card = new QLabel(QStringLiteral("card"), parent);
        card->setFixedHeight(140);
        return card;
    };
    PasswordRecord login = savedLogin(QStringLiteral("Alpha Bank"), QStringLiteral("me"));
    addLogin(login);
    add({textClip(QStringLiteral("alpha note"), 1), textClip(QStringLiteral("alpha memo"), 2)});
    view();
    settle();
    EXPECT_TRUE(requests.empty()) << "no card without a query";

    model().setQuery(QStringLiteral("alpha"));
    settle();
    ASSERT_EQ(view().listModel()->rowCount(), 3);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].records, std::vector<PasswordRecord>{login});
    EXPECT_TRUE(requests[0].suggestions.empty());
    EXPECT_EQ(requests[0].model, &model());
    int cardRow = -1;
    for (int row = 0; row < 3; ++row) {
        // A card stands in exactly those rows that hold a password entry; a clip's row gives null.
        EXPECT_EQ(view().embeddedCard(row) != nullptr, view().listModel()->passwordEntryAt(row) != nullptr);
        if (view().embeddedCard(row)) {
            cardRow = row;
        }
    }
    ASSERT_GE(cardRow, 0);
    // A QPointer turns null when its widget is destroyed, which later shows whether this very card
    // survived the new results.
    const QPointer<QWidget> card = view().embeddedCard(cardRow);
    QCoreApplication::processEvents();
    EXPECT_TRUE(card->isVisible());
    // The row is the card's 140 pixels plus 3 above and 3 below, 146 in all.
    EXPECT_EQ(view().list()->visualRect(view().listModel()->index(cardRow)).height(), 140 + 2 * 3);
    // A card that grows takes a taller row.
    card->setFixedHeight(200);
    QCoreApplication::processEvents();
    // Handling the first events can bring about further ones, so a second round lets the list take
    // up the card's new height.
    QCoreApplication::processEvents();
    EXPECT_EQ(view().list()->visualRect(view().listModel()->index(cardRow)).height(), 200 + 2 * 3);

    // Moving from a clip onto the card ends the clip's hover.
    view().rowDelegate()->setHoveredRow(cardRow == 0 ? 1 : 0);
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    // The event goes to the widget around the card, so the hover ends as soon as the pointer is
    // over the row, before it touches the card.
    QApplication::sendEvent(card->parentWidget(), &enter);
    EXPECT_EQ(view().rowDelegate()->hoveredRow(), -1);

    // The arrows still walk the clips, skipping the card.
    const std::optional<QUuid> first = model().selectedID();
    EXPECT_TRUE(press(Qt::Key_Down));
    EXPECT_NE(model().selectedID(), first);
    // The selected id must belong to a listed clip; a step that ended on the card would leave no
    // such row.
    EXPECT_TRUE(model().selectedID() && view().listModel()->rowOfClip(*model().selectedID()) >= 0);

    // A capture brings new results; the unchanged login keeps its card.
    add({textClip(QStringLiteral("alpha third"), 3)});
    settle();
    ASSERT_EQ(view().listModel()->rowCount(), 4);
    // The rows were renewed and one was added, but the factory was not asked again.
    EXPECT_EQ(requests.size(), 1u);
    QCoreApplication::processEvents();
    ASSERT_TRUE(card);
    EXPECT_TRUE(card->isVisible());

    // A changed login gets a new card; under Text there is none.
    login.username = QStringLiteral("someone else");
    // The record is the one stored before, with another username, so this changes the login
    // instead of adding a second one.
    addLogin(login);
    settle();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].records.front().username, QStringLiteral("someone else"));
    model().setFilter(HistoryFilter::text);
    settle();
    for (int row = 0; row < view().listModel()->rowCount(); ++row) {
        EXPECT_EQ(view().embeddedCard(row), nullptr);
    }
    // The cards are gone under Text, and no new one was asked for on the way.
    EXPECT_EQ(requests.size(), 2u);
}

TEST_F(HistoryViewTest, RowClicksSelectUseFavouriteAndDelete)
{
    add({textClip(QStringLiteral("one"), 1), textClip(QStringLiteral("two"), 2)});
    view();
    settle();
    ClipRowDelegate& rows = *view().rowDelegate();
    // A copy, so its id can still be used after the clip has been deleted from the store.
    const ClipItem second = *view().listModel()->clipAt(1);
    // Any rectangle will do, as long as geometry() and click() get the same one: the delegate
    // works out from it what lies under the point.
    const QRect rect(0, 0, 700, 80);
    const ClipRowGeometry geometry = rows.geometry(second, rect, true, false);
    // One click on the preview does two things: it selects the row, which was not selected before,
    // and uses its clip.
    rows.click(second, rect, geometry.preview.center(), false, false);
    EXPECT_EQ(model().selectedID(), second.id);
    EXPECT_EQ(calls.used, (std::vector<std::pair<QString, bool>>{{QStringLiteral("one"), false}}));

    rows.click(second, rect, geometry.favorite.center(), false, true);
    EXPECT_TRUE(store.item(second.id)->isFavorite);
    rows.click(second, rect, geometry.remove.center(), false, true);
    EXPECT_FALSE(store.item(second.id));
}

// Assistive tools act on a row through its actions as a pointer does through its clicks: use the
// clip, favourite it (and back), delete it.
TEST_F(HistoryViewTest, ScreenReadersUseFavouriteAndDeleteRowsThroughTheirActions)
{
    add({textClip(QStringLiteral("one"), 1), textClip(QStringLiteral("two"), 2)});
    view();
    settle();
    // Looks through the store's items by title and gives a null id when there is no such clip.
    const auto idOf = [this](const QString& title) {
        for (const ClipItem& clip : store.items()) {
            if (clip.title == title) {
                return clip.id;
            }
        }
        return QUuid();
    };
    // Finds the row's accessible element by its present position, and gives null when the clip is
    // not listed. It is called again after each change, because a favourite moves to another row.
    const auto rowNamed = [this, idOf](const QString& title) -> QAccessibleInterface* {
        QAccessibleInterface* list = QAccessible::queryAccessibleInterface(view().list());
        const int row = view().listModel()->rowOfClip(idOf(title));
        return list && row >= 0 ? list->child(row) : nullptr;
    };
    QAccessibleInterface* one = rowNamed(QStringLiteral("one"));
    ASSERT_NE(one, nullptr);
    QAccessibleActionInterface* actions = one->actionInterface();
    ASSERT_NE(actions, nullptr);
    EXPECT_EQ(actions->actionNames(), (QStringList{QAccessibleActionInterface::pressAction(),
                                                   QStringLiteral("Favorite"), QStringLiteral("Delete")}));
    for (const QString& name : actions->actionNames()) {
        EXPECT_FALSE(actions->localizedActionName(name).isEmpty()) << name.toStdString();
    }

    actions->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(calls.used, (std::vector<std::pair<QString, bool>>{{QStringLiteral("one"), false}}));

    // Remembered before the clip is changed and deleted, since a search by title finds nothing
    // afterwards.
    const QUuid id = idOf(QStringLiteral("one"));
    // Kept to compare with the name shown once the clip is a favourite. The action's key stays
    // "Favorite"; only the localized name changes.
    const QString favouriteName = actions->localizedActionName(QStringLiteral("Favorite"));
    actions->doAction(QStringLiteral("Favorite"));
    EXPECT_TRUE(store.item(id)->isFavorite);
    settle();
    // Fetched anew after the results have landed, since the earlier element was made for the rows
    // as they stood before.
    QAccessibleInterface* again = rowNamed(QStringLiteral("one"));
    ASSERT_NE(again, nullptr);
    // The action now takes the favourite back, and says so.
    EXPECT_NE(again->actionInterface()->localizedActionName(QStringLiteral("Favorite")), favouriteName);
    again->actionInterface()->doAction(QStringLiteral("Favorite"));
    EXPECT_FALSE(store.item(id)->isFavorite);

    settle();
    rowNamed(QStringLiteral("one"))->actionInterface()->doAction(QStringLiteral("Delete"));
    EXPECT_FALSE(store.item(id));
    settle();
    EXPECT_EQ(view().listModel()->rowCount(), 1);
}

TEST_F(HistoryViewTest, ImageRowsCopyRecognizedTextByLineWordOrWhole)
{
    ClipItem image = clipOfKind(ClipKind::image, QStringLiteral("shot"), 1);
    image.representations = {{0, QStringLiteral("public.png"), testing::png(40, 30)}};
    image.recognizedText = QStringLiteral("Invoice 42\nTotal due");
    image.textRecognitionVersion = 2;
    add({image});
    view();
    settle();
    ClipRowDelegate& rows = *view().rowDelegate();
    const QRect rect(0, 0, 700, 300);
    const ClipRowGeometry g = rows.geometry(image, rect, false, false);
    ASSERT_TRUE(g.imageLayout);
    // Lays out the same text with the pane's font and width, so the test knows the text's height
    // and can click below its end.
    const RecognizedTextLayout layout(QStringLiteral("Invoice 42\nTotal due"),
                                      RecognizedTextLayout::paneFont(), g.paneText.width());
    const qreal firstLine = 5;
    // Near the left edge of the first line, a plain click copies the line and a click with the
    // fourth argument true copies the word, "Invoice". Twenty pixels below the last line, a plain
    // click copies the whole text.
    rows.click(image, rect, g.paneText.topLeft() + QPointF(3, firstLine), false, false);
    rows.click(image, rect, g.paneText.topLeft() + QPointF(3, firstLine), true, false);
    rows.click(image, rect, g.paneText.topLeft() + QPointF(3, layout.height() + 20), false, false);
    EXPECT_EQ(calls.copied, (std::vector<QString>{QStringLiteral("Invoice 42"), QStringLiteral("Invoice"),
                                                  QStringLiteral("Invoice 42\nTotal due")}));
    // Clicks in the text pane copy and do not use the clip; only the click on the picture below
    // does.
    EXPECT_TRUE(calls.used.empty());
    rows.click(image, rect, g.picture.center(), false, false);
    EXPECT_EQ(calls.used.size(), 1u);
}

// Every element named `name` in the accessible tree below `root`.
void findAccessible(QAccessibleInterface* root, const QString& name,
                    std::vector<QAccessibleInterface*>& found)
{
    // Walks the tree depth first and checks on the way that child, index and parent agree, so that
    // tests can climb from a found element to its row. An ASSERT that fails returns from the
    // present level only.
    for (int index = 0; index < root->childCount(); ++index) {
        QAccessibleInterface* child = root->child(index);
        ASSERT_NE(child, nullptr);
        EXPECT_EQ(root->indexOfChild(child), index);
        EXPECT_EQ(child->parent(), root);
        if (child->text(QAccessible::Name) == name) {
            found.push_back(child);
        }
        findAccessible(child, name, found);
    }
}

TEST_F(HistoryViewTest, TheRecognizedTextPaneIsAnAccessibleElementWhoseValueIsItsText)
{
    ClipItem image = clipOfKind(ClipKind::image, QStringLiteral("shot"), 3);
    image.representations = {{0, QStringLiteral("public.png"), testing::png(40, 30)}};
    image.recognizedText = QStringLiteral("Invoice 42\nTotal due");
    image.textRecognitionVersion = 2;
    ClipItem waiting = clipOfKind(ClipKind::image, QStringLiteral("waiting"), 2);
    waiting.representations = {{0, QStringLiteral("public.png"), testing::png(40, 30)}};
    // Without a recognition version the image counts as still waiting for its text.
    waiting.textRecognitionVersion.reset();
    add({image, waiting, textClip(QStringLiteral("plain words"), 1)});
    view();
    settle();
    QAccessibleInterface* root = QAccessible::queryAccessibleInterface(window());
    ASSERT_NE(root, nullptr);
    std::vector<QAccessibleInterface*> panes;
    findAccessible(root, QStringLiteral("Recognized text"), panes);
    // Only the row whose text has been recognized has the element; the waiting one has none.
    ASSERT_EQ(panes.size(), 1u);
    QAccessibleInterface* pane = panes.front();
    EXPECT_EQ(pane->text(QAccessible::Value), QStringLiteral("Invoice 42\nTotal due"));
    EXPECT_EQ(pane->role(), QAccessible::StaticText);
    EXPECT_FALSE(pane->text(QAccessible::Help).isEmpty());
    QAccessibleInterface* row = pane->parent();
    const int imageRow = view().listModel()->rowOfClip(image.id);
    // The pane's parent is the row: it carries the name the list model gives that row, and its
    // index within the list is the row number.
    EXPECT_EQ(row->text(QAccessible::Name),
              view().listModel()->index(imageRow).data(Qt::AccessibleTextRole).toString());
    EXPECT_EQ(row->parent()->indexOfChild(row), imageRow);
    // Three clips give three children, so the pane is counted under its row and not as a further
    // child of the list.
    EXPECT_EQ(row->parent()->childCount(), 3);
    // The element lies over the pane, inside its row, on the right of the picture.
    EXPECT_TRUE(row->rect().contains(pane->rect())) << "row and pane";
    // The pane begins at about the middle of the row; ten pixels of tolerance are allowed to the
    // left of it.
    EXPECT_GT(pane->rect().left(), row->rect().center().x() - 10);
    // Looking up the point on screen must reach the pane itself and not stop at the row around it.
    EXPECT_EQ(row->childAt(pane->rect().center().x(), pane->rect().center().y()), pane);
}

TEST_F(HistoryViewTest, LongRecognizedTextScrollsInsideItsPane)
{
    QStringList lines;
    // Forty lines are more than the pane can show at once, so there is something to scroll.
    for (int index = 0; index < 40; ++index) {
        lines << QStringLiteral("Line %1").arg(index);
    }
    ClipItem image = clipOfKind(ClipKind::image, QStringLiteral("shot"), 1);
    image.representations = {{0, QStringLiteral("public.png"), testing::png(40, 30)}};
    image.recognizedText = lines.join(u'\n');
    image.textRecognitionVersion = 2;
    add({image});
    view();
    settle();
    ClipRowDelegate& rows = *view().rowDelegate();
    const QRect rect(0, 0, 700, 300);
    const ClipRowGeometry g = rows.geometry(image, rect, false, false);
    const QPointF firstLine = g.paneText.topLeft() + QPointF(3, 5);
    // The return value tells whether the text moved. Over the picture it does not, even though the
    // text has room to scroll.
    EXPECT_FALSE(rows.scrollRecognizedText(image, rect, g.picture.center(), -100));
    // A negative amount moves toward the end, and one far too large stops there.
    EXPECT_TRUE(rows.scrollRecognizedText(image, rect, firstLine, -1000000));
    const qreal bottom = rows.recognizedScroll(image.id, *image.recognizedText);
    EXPECT_GT(bottom, 0);
    rows.click(image, rect, firstLine, false, false);
    ASSERT_EQ(calls.copied.size(), 1u);
    // The click is at the same point as the first line, but the text has moved under it, so a
    // later line is copied.
    EXPECT_NE(calls.copied.back(), QStringLiteral("Line 0"));
    EXPECT_TRUE(rows.scrollRecognizedText(image, rect, firstLine, 1000000));
    // Scrolling back by far too much stops at the start, exactly at 0.
    EXPECT_EQ(rows.recognizedScroll(image.id, *image.recognizedText), 0);
    // Another text for the same clip starts at the top.
    EXPECT_TRUE(rows.scrollRecognizedText(image, rect, firstLine, -30));
    // The offset counts only for the text it was made with: asked about another text for this
    // clip, the delegate answers 0.
    EXPECT_EQ(rows.recognizedScroll(image.id, QStringLiteral("other")), 0);
}

// The wheel over an image's text pane scrolls that text only when the text can move that way;
// otherwise (still recognizing, nothing detected, a text that fits, a text at its end) the list
// scrolls, as it does anywhere else.
TEST_F(HistoryViewTest, TheWheelOverTheTextPaneScrollsTheListUnlessThePaneCanScrollThatWay)
{
    QStringList lines;
    for (int index = 0; index < 40; ++index) {
        lines << QStringLiteral("Line %1").arg(index);
    }
    enum class Pane
    {
        recognizing,
        nothingDetected,
        fits,
        overflows
    };
    struct Case
    {
        const char* name;
        Pane pane;
        int wheel;         // angle delta: positive scrolls toward the top
        bool paneAtBottom; // the pane's text scrolled to its end first
        bool listScrolls;
    };
    // Down from the top and up from the end are the two directions in which the long text can
    // move; in the other six cases the list has to take the wheel.
    const Case cases[] = {
        {"recognizing", Pane::recognizing, -120, false, true},
        {"no text", Pane::nothingDetected, -120, false, true},
        {"fits, down", Pane::fits, -120, false, true},
        {"fits, up", Pane::fits, 120, false, true},
        {"long, at the top, up", Pane::overflows, 120, false, true},
        {"long, at the top, down", Pane::overflows, -120, false, false},
        {"long, at the end, down", Pane::overflows, -120, true, true},
        {"long, at the end, up", Pane::overflows, 120, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClipItem image = clipOfKind(ClipKind::image, QStringLiteral("shot %1").arg(c.name), 30);
        image.representations = {{0, QStringLiteral("public.png"), testing::png(40, 30)}};
        image.textRecognitionVersion = 2;
        switch (c.pane) {
        case Pane::recognizing:
            // No version means recognition has not finished, so the image has no text to scroll.
            image.textRecognitionVersion.reset();
            break;
        case Pane::nothingDetected:
            // Recognition is done and gave an empty text, unlike the case above, where there is no
            // text at all.
            image.recognizedText = QString();
            break;
        case Pane::fits:
            image.recognizedText = QStringLiteral("Invoice 42");
            break;
        case Pane::overflows:
            image.recognizedText = lines.join(u'\n');
            break;
        }
        // The view is kept from case to case, so the clips of the previous one are removed first.
        store.clear(false);
        // Twelve clips on each side of the image let the list scroll both ways once the image is
        // centred.
        for (int index = 0; index < 12; ++index) {
            add({textClip(QStringLiteral("older %1").arg(index), 1 + index)});
        }
        add({image});
        for (int index = 0; index < 12; ++index) {
            add({textClip(QStringLiteral("newer %1").arg(index), 40 + index)});
        }
        view();
        settle();
        auto* list = view().findChild<QListView*>(QStringLiteral("clipList"));
        const QModelIndex row = view().listModel()->index(view().listModel()->rowOfClip(image.id));
        ASSERT_TRUE(row.isValid());
        list->scrollTo(row, QAbstractItemView::PositionAtCenter);
        QCoreApplication::processEvents();
        ClipRowDelegate& rows = *view().rowDelegate();
        // Uses the row's real rectangle, because the wheel event is delivered to the viewport at
        // this very point.
        const ClipRowGeometry g = rows.geometry(image, list->visualRect(row), false, false);
        const QPointF point = g.pane.center();
        if (c.paneAtBottom) {
            ASSERT_TRUE(rows.scrollRecognizedText(image, list->visualRect(row), point, -1000000));
        }
        const int before = list->verticalScrollBar()->value();
        // Room in both directions is required: otherwise a list standing at its end would look
        // like one that did not react.
        ASSERT_GT(before, 0);
        ASSERT_LT(before, list->verticalScrollBar()->maximum());
        const qreal paneBefore = rows.recognizedScroll(image.id, image.recognizedText.value_or(QString()));
        // The pixel delta is left empty and the angle delta is 120 either way, which in Qt is one
        // notch of an ordinary wheel.
        QWheelEvent wheel(point, list->viewport()->mapToGlobal(point), QPoint(), QPoint(0, c.wheel),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(list->viewport(), &wheel);
        QCoreApplication::processEvents();
        EXPECT_EQ(list->verticalScrollBar()->value() != before, c.listScrolls);
        const qreal paneAfter = rows.recognizedScroll(image.id, image.recognizedText.value_or(QString()));
        // Exactly one of the two moves: when the list scrolls the pane's offset stays, and the
        // other way round.
        EXPECT_EQ(paneAfter != paneBefore, !c.listScrolls);
    }
}

TEST_F(HistoryViewTest, APaneWaitingForItsTextShowsATurningProgressRing)
{
    ClipItem image = clipOfKind(ClipKind::image, QStringLiteral("shot"), 1);
    image.representations = {{0, QStringLiteral("public.png"), testing::png(40, 30)}};
    image.textRecognitionVersion.reset(); // not recognized yet
    add({image});
    view();
    settle();
    QListView* list = view().list();
    // The rectangle is in the viewport's coordinates, so the area worked out from it can be
    // grabbed from the viewport directly.
    const QRect rect = list->visualRect(view().listModel()->index(0));
    const ClipRowGeometry g = view().rowDelegate()->geometry(image, rect, false, false);
    ASSERT_TRUE(g.imageLayout);
    // The ring stands above the message, in the upper half of the pane's text area.
    const QRect ring =
        QRectF(g.paneText.left(), g.paneText.top(), g.paneText.width(), g.paneText.height() / 2)
            .toAlignedRect();
    const QImage before = list->viewport()->grab(ring).toImage();
    // The event loop has to run for the ring to be painted again; both pictures show the same
    // area, so a difference means it turned.
    QTest::qWait(300);
    const QImage after = list->viewport()->grab(ring).toImage();
    EXPECT_NE(before, after) << "the ring turns while the text is being recognized";
}

TEST(RecognizedTextLayoutTest, ClicksPickLinesWordsOrTheWholeText)
{
    const QString text = QStringLiteral("alpha beta\ngamma");
    const RecognizedTextLayout layout(text, RecognizedTextLayout::paneFont(), 400);
    const QFontMetricsF metrics(RecognizedTextLayout::paneFont());
    // The text has two lines of equal height, so half the layout's height is one line.
    const qreal lineHeight = layout.height() / 2;
    // One pixel past the end of "alpha", which is on the space before "beta".
    const qreal spaceX = metrics.horizontalAdvance(QStringLiteral("alpha")) + 1;
    struct Case
    {
        QPointF point;
        bool shift;
        std::optional<QString> expected;
    };
    // On a word a plain click picks its line, and Shift narrows that to the word, "beta". On the
    // space, far to the right of a line or below the last one, the whole text is picked. One pixel
    // past the end of "gamma" still counts as on that line.
    const Case cases[] = {
        {{2, lineHeight / 2}, false, QStringLiteral("alpha beta")},
        {{metrics.horizontalAdvance(QStringLiteral("alpha b")), lineHeight / 2},
         true,
         QStringLiteral("beta")},
        {{spaceX, lineHeight / 2}, false, text},
        {{metrics.horizontalAdvance(QStringLiteral("gamma")) + 1, lineHeight * 1.5},
         false,
         QStringLiteral("gamma")},
        {{300, lineHeight * 1.5}, false, text},
        {{2, lineHeight * 5}, false, text},
    };
    for (const Case& c : cases) {
        const auto chosen = layout.selectionAt(c.point, c.shift);
        ASSERT_TRUE(chosen.has_value());
        EXPECT_EQ(chosen->text, *c.expected) << c.point.x() << "," << c.point.y();
    }
    // With an empty text there is nothing to pick, so a click has no intent.
    EXPECT_FALSE(
        RecognizedTextLayout(QString(), RecognizedTextLayout::paneFont(), 100).intentAt({1, 1}, false));
}

TEST(RecognizedTextLayoutTest, OverflowingTextShowsAScrollCueThatFollowsTheOffset)
{
    // The right edge is at 10 + 200 = 210, so a cue 3 pixels wide starts at 207.
    const QRectF viewport(10, 20, 200, 100);
    struct Case
    {
        qreal contentHeight;
        qreal offset;
        std::optional<QRectF> expected;
    };
    // The cue's height is the visible share of the text: 100 of 400 gives a quarter of 100, which
    // is 25, and leaves 75 to travel. The offset can reach 400 - 100 = 300, so 300 puts the top at
    // 20 + 75 = 95 and 150 at 57.5. For 100000 the share would be 0.1 pixels, so the minimum of 12
    // applies; an offset of 5000 is taken as 300.
    const Case cases[] = {
        {80, 0, std::nullopt},                // fits
        {100, 0, std::nullopt},               // fits exactly
        {400, 0, QRectF(207, 20, 3, 25)},     // a quarter visible, at the top
        {400, 300, QRectF(207, 95, 3, 25)},   // at the bottom
        {400, 150, QRectF(207, 57.5, 3, 25)}, // half way
        {100000, 0, QRectF(207, 20, 3, 12)},  // never shorter than 12 pixels
        {400, 5000, QRectF(207, 95, 3, 25)},  // an offset beyond the end stays at the bottom
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RecognizedTextLayout::scrollCue(viewport, c.contentHeight, c.offset), c.expected)
            << c.contentHeight << " " << c.offset;
    }
}

} // namespace
} // namespace tambrel
