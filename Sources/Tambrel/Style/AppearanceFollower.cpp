#include "Style/AppearanceFollower.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QWidget>

#include <vector>

namespace tambrel {
namespace {

// Hears the application's palette changes (sent to the application object itself, before its
// widgets are told) and hands them to every living follower.
class PaletteChangeHub final : public QObject
{
public:
    // The hub of the running application object, made with the first follower; it ends with
    // that object.
    static PaletteChangeHub& instance()
    {
        static QPointer<PaletteChangeHub> hub;
        if (!hub) {
            hub = new PaletteChangeHub;
            hub->setParent(QCoreApplication::instance());
            QCoreApplication::instance()->installEventFilter(hub);
        }
        return *hub;
    }

    void add(QObject* follower, std::function<void()> update)
    {
        m_followers.push_back({follower, std::move(update)});
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::ApplicationPaletteChange && watched == QCoreApplication::instance()) {
            std::erase_if(m_followers, [](const Entry& entry) { return entry.follower.isNull(); });
            const std::vector<Entry> now = m_followers; // a callback may add followers
            for (const Entry& entry : now) {
                if (entry.follower) {
                    entry.update();
                }
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    struct Entry
    {
        QPointer<QObject> follower;
        std::function<void()> update;
    };
    std::vector<Entry> m_followers;
};

} // namespace

void AppearanceFollower::follow(QWidget* widget, Apply apply)
{
    new AppearanceFollower(widget, std::move(apply));
}

BrelAppearance AppearanceFollower::appearanceOf(const QWidget* widget)
{
    return BrelAppearance{QApplication::palette(widget), false};
}

AppearanceFollower::AppearanceFollower(QWidget* widget, Apply apply)
    : QObject(widget), m_widget(widget), m_apply(std::move(apply))
{
    m_applied = QApplication::palette(m_widget);
    m_apply(BrelAppearance{m_applied, false});
    PaletteChangeHub::instance().add(this, [this] { update(); });
}

void AppearanceFollower::update()
{
    const QPalette now = QApplication::palette(m_widget);
    if (now == m_applied) {
        return;
    }
    m_applied = now;
    m_apply(BrelAppearance{m_applied, false});
}

} // namespace tambrel
