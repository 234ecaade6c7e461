/*
 * Draws the readiness model as a widget and feeds it with button presses, keys and a periodic
 * check of the access. Each event goes to the model first, and the resulting Action is passed to
 * the owner's callback, which does the closing or asking; the view does neither itself. refresh()
 * copies the model's changeable state into the labels and buttons, so it has to follow whatever
 * alters the model. The window class is a fixed-size frame that leaves the decision to close to
 * its owner.
 */
#include "App/PermissionReadinessView.h"

#include "Shell/AccessibleRoles.h"
#include "Style/AppearanceFollower.h"
#include "Style/BrelStyle.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

namespace tambrel {

// Both callbacks are called without a test for emptiness, so the caller must supply them. The
// reason lines are built once here, as the requirements stay the same for the life of the view.
PermissionReadinessView::PermissionReadinessView(
    PermissionReadinessRequirements requirements, std::function<bool()> isGranted,
    std::function<void(PermissionReadinessModel::Action)> perform, QWidget* parent, bool reviewing)
    : QWidget(parent), m_model(std::move(requirements), reviewing), m_isGranted(std::move(isGranted)),
      m_perform(std::move(perform))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(26, 26, 26, 26);
    layout->setSpacing(20);

    auto* header = new QHBoxLayout;
    header->setSpacing(14);
    auto* icon = new QLabel;
    icon->setPixmap(QApplication::windowIcon().pixmap(64, 64));
    header->addWidget(icon);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(4);
    auto* title = new QLabel(m_model.heading());
    QFont titleFont = title->font();
    titleFont.setPixelSize(22);
    titleFont.setBold(true);
    title->setFont(titleFont);
    titles->addWidget(title);
    m_subtitle = new QLabel(PermissionReadinessModel::subtitle());
    m_subtitle->setWordWrap(true);
    m_subtitle->setForegroundRole(QPalette::PlaceholderText);
    titles->addWidget(m_subtitle);
    header->addLayout(titles, 1);
    layout->addLayout(header);

    auto* box = new QGroupBox;
    auto* boxLayout = new QVBoxLayout(box);
    boxLayout->setSpacing(10);
    m_status = new QLabel;
    QFont statusFont = m_status->font();
    statusFont.setBold(true);
    m_status->setFont(statusFont);
    boxLayout->addWidget(m_status);
    for (const QString& line : m_model.reasonLines()) {
        auto* reason = new QLabel(line);
        reason->setWordWrap(true);
        boxLayout->addWidget(reason);
    }
    auto* note = new QLabel(PermissionReadinessModel::note());
    note->setWordWrap(true);
    note->setForegroundRole(QPalette::PlaceholderText);
    note->setVisible(m_model.showsNote());
    boxLayout->addWidget(note);
    layout->addWidget(box);

    m_hint = new QLabel(PermissionReadinessModel::hint());
    m_hint->setWordWrap(true);
    m_hint->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(m_hint);
    layout->addStretch(1);

    auto* buttons = new QHBoxLayout;
    m_left = new QPushButton;
    m_right = new QPushButton;
    m_right->setDefault(true);
    buttons->addWidget(m_left);
    buttons->addStretch(1);
    buttons->addWidget(m_right);
    layout->addLayout(buttons);
    connect(m_left, &QPushButton::clicked, this, &PermissionReadinessView::pressLeft);
    connect(m_right, &QPushButton::clicked, this, &PermissionReadinessView::pressRight);

    m_timer = new QTimer(this);
    m_timer->setTimerType(Qt::PreciseTimer);
    m_timer->setInterval(checkIntervalMilliseconds);
    connect(m_timer, &QTimer::timeout, this, &PermissionReadinessView::check);
    // Comes last because it fills the status, hint and buttons created above. The access has not
    // been looked up yet, so they show it as missing until the first showing.
    refresh();
}

void PermissionReadinessView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The starting state is taken only at the first showing. Later showings leave it to check(),
    // so that access gained in between still counts as a change and is reported to the owner;
    // calling appear() again would swallow it.
    if (!m_appeared) {
        m_appeared = true;
        m_model.appear(m_isGranted());
        refresh();
    }
    m_timer->start();
}

void PermissionReadinessView::keyPressEvent(QKeyEvent* event)
{
    // A plain QWidget gives Escape and Return no meaning, unlike a QDialog, so they are tied to
    // the two buttons here.
    if (event->key() == Qt::Key_Escape) {
        pressLeft();
        return;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        pressRight();
        return;
    }
    QWidget::keyPressEvent(event);
}

void PermissionReadinessView::check()
{
    const PermissionReadinessModel::Action action = m_model.tick(m_isGranted());
    // Runs before the callback, so the widgets already show the new state when the owner reacts.
    // It runs even without an action, since a lost access changes the texts too.
    refresh();
    if (action != PermissionReadinessModel::Action::none) {
        m_perform(action);
    }
}

void PermissionReadinessView::pressLeft()
{
    m_perform(m_model.pressLeft());
}

void PermissionReadinessView::pressRight()
{
    const PermissionReadinessModel::Action action = m_model.pressRight();
    // The press may have turned on the hint, which then appears before the owner asks the system
    // for access.
    refresh();
    m_perform(action);
}

void PermissionReadinessView::refresh()
{
    const QString mark = m_model.granted() ? QStringLiteral("✔ ") : QStringLiteral("⚠ ");
    m_status->setText(mark + PermissionReadinessModel::permissionLabel());
    QPalette palette = m_status->palette();
    // A green or the link colour, as dark as the window needs for the line to read.
    const BrelAppearance appearance = AppearanceFollower::appearanceOf(this);
    // Worked out anew at each refresh, and so at each periodic check: a change of the window's
    // appearance reaches this line with the next check.
    palette.setColor(QPalette::WindowText,
                     BrelStyle::readableText(m_model.granted() ? QColor(52, 168, 83)
                                                               : appearance.palette.color(QPalette::Link),
                                             appearance));
    m_status->setPalette(palette);
    m_hint->setVisible(m_model.showsHint());
    // Outside a review the subtitle keeps the constructor's text. In a review the finding depends
    // on the grant and has to be set again each time.
    if (m_model.reviewing()) {
        m_subtitle->setText(m_model.finding());
    }
    m_left->setText(m_model.leftButtonTitle());
    // A review has an empty left title, which leaves "Done" as the only button.
    m_left->setVisible(!m_model.leftButtonTitle().isEmpty());
    m_right->setText(m_model.rightButtonTitle());
}

PermissionReadinessWindow::PermissionReadinessWindow(std::function<void()> shouldClose)
    : QWidget(nullptr,
              Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint),
      m_shouldClose(std::move(shouldClose))
{
    setWindowTitle(PermissionReadinessModel::windowTitle());
    AccessibleRoles::giveDialog(this);
    setFixedSize(460, 430);
}

void PermissionReadinessWindow::closeEvent(QCloseEvent* event)
{
    // The close request is always refused and only passed on; with no callback nothing happens.
    // QWidget::close() ends up here too, so the owner has to hide or delete the window to make it
    // go away.
    event->ignore();
    if (m_shouldClose) {
        m_shouldClose();
    }
}

} // namespace tambrel
