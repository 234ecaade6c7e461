#include "Capture/MainThreadScheduler.h"

#include <QTimer>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tambrel {

namespace {

int milliseconds(double seconds)
{
    if (!(seconds > 0))
        return 0;
    return static_cast<int>(std::min(std::ceil(seconds * 1000.0), double(std::numeric_limits<int>::max())));
}

class QtRepeatingTimer final : public RepeatingTimer
{
public:
    QtRepeatingTimer(double intervalSeconds, MainThreadScheduler::Job job)
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(std::max(1, milliseconds(intervalSeconds)));
        QObject::connect(&m_timer, &QTimer::timeout, [job = std::move(job)] { job(); });
        m_timer.start();
    }

private:
    QTimer m_timer;
};

} // namespace

std::unique_ptr<RepeatingTimer> QtMainThreadScheduler::scheduleRepeating(double intervalSeconds, Job job)
{
    return std::make_unique<QtRepeatingTimer>(intervalSeconds, std::move(job));
}

void QtMainThreadScheduler::scheduleOnce(double delaySeconds, QObject* context, Job job)
{
    QTimer::singleShot(milliseconds(delaySeconds), Qt::PreciseTimer, context, std::move(job));
}

class ManualMainThreadScheduler::Handle final : public RepeatingTimer
{
public:
    Handle(ManualMainThreadScheduler& owner, uint64_t id) : m_owner(owner), m_alive(owner.m_alive), m_id(id)
    {
    }
    ~Handle() override
    {
        if (!m_alive.expired())
            m_owner.m_repeating.erase(m_id);
    }

private:
    ManualMainThreadScheduler& m_owner;
    std::weak_ptr<bool> m_alive;
    uint64_t m_id;
};

ManualMainThreadScheduler::ManualMainThreadScheduler() : m_alive(std::make_shared<bool>(true)) {}

ManualMainThreadScheduler::~ManualMainThreadScheduler() = default;

std::unique_ptr<RepeatingTimer> ManualMainThreadScheduler::scheduleRepeating(double intervalSeconds, Job job)
{
    const uint64_t id = m_nextID++;
    m_repeating.emplace(id, Repeating{intervalSeconds, m_now + intervalSeconds, std::move(job)});
    return std::make_unique<Handle>(*this, id);
}

void ManualMainThreadScheduler::scheduleOnce(double delaySeconds, QObject* context, Job job)
{
    m_once.emplace(m_now + std::max(0.0, delaySeconds), Once{QPointer<QObject>(context), std::move(job)});
}

size_t ManualMainThreadScheduler::activeRepeatingCount() const
{
    return m_repeating.size();
}

size_t ManualMainThreadScheduler::pendingOnceCount() const
{
    return static_cast<size_t>(
        std::count_if(m_once.begin(), m_once.end(), [](const auto& entry) { return !entry.second.context.isNull(); }));
}

void ManualMainThreadScheduler::advance(double seconds)
{
    const double end = m_now + std::max(0.0, seconds);
    // Small tolerance so that sums of binary fractions such as 0.25 land on their due times.
    constexpr double epsilon = 1e-9;
    for (;;) {
        double nextDue = std::numeric_limits<double>::infinity();
        uint64_t repeatingID = 0;
        for (const auto& [id, entry] : m_repeating) {
            if (entry.nextDue < nextDue) {
                nextDue = entry.nextDue;
                repeatingID = id;
            }
        }
        const bool onceFirst = !m_once.empty() && m_once.begin()->first <= nextDue;
        if (onceFirst)
            nextDue = m_once.begin()->first;
        if (nextDue > end + epsilon)
            break;
        m_now = std::max(m_now, nextDue);
        if (onceFirst) {
            Once entry = std::move(m_once.begin()->second);
            m_once.erase(m_once.begin());
            if (entry.context)
                entry.job();
        } else {
            auto found = m_repeating.find(repeatingID);
            found->second.nextDue += std::max(found->second.interval, epsilon);
            Job job = found->second.job; // the job may stop its own timer
            job();
        }
    }
    m_now = end;
}

} // namespace tambrel
