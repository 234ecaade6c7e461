#pragma once

#include "App/PermissionReadinessModel.h"

#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;
class QTimer;

namespace tambrel {

// The content of the readiness window: shows a PermissionReadinessModel, checks the permission
// again every 0.8 s while shown, and hands every resulting action to its owner. A new view is
// made at every showing, so its state starts afresh. Main thread.
class PermissionReadinessView final : public QWidget
{
    Q_OBJECT

public:
    static constexpr int checkIntervalMilliseconds = 800;

    // `reviewing`: see PermissionReadinessModel.
    PermissionReadinessView(PermissionReadinessRequirements requirements, std::function<bool()> isGranted,
                            std::function<void(PermissionReadinessModel::Action)> perform,
                            QWidget* parent = nullptr, bool reviewing = false);

    [[nodiscard]] const PermissionReadinessModel& model() const { return m_model; }
    QPushButton* leftButton() const { return m_left; }
    QPushButton* rightButton() const { return m_right; }
    QLabel* hintLabel() const { return m_hint; }
    QLabel* subtitleLabel() const { return m_subtitle; }
    // One periodic check, as the timer makes it.
    void check();

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void refresh();
    void pressLeft();
    void pressRight();

    PermissionReadinessModel m_model;
    std::function<bool()> m_isGranted;
    std::function<void(PermissionReadinessModel::Action)> m_perform;
    QLabel* m_subtitle = nullptr;
    QLabel* m_status = nullptr;
    QLabel* m_hint = nullptr;
    QPushButton* m_left = nullptr;
    QPushButton* m_right = nullptr;
    QTimer* m_timer = nullptr;
    bool m_appeared = false;
};

// The readiness window itself: its close button asks the owner (which may decline the request)
// and never closes the window, which only ever disappears by being hidden.
class PermissionReadinessWindow final : public QWidget
{
    Q_OBJECT

public:
    explicit PermissionReadinessWindow(std::function<void()> shouldClose);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    std::function<void()> m_shouldClose;
};

} // namespace tambrel
