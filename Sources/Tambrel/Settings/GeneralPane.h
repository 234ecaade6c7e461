#pragma once

#include <QWidget>

#include <functional>

class QButtonGroup;
class QCheckBox;
class QLabel;
class QPushButton;

namespace tambrel {

class AppPreferences;
class ExactPositiveIntegerField;
class GeneralPaneModel;
class UpdateController;

// The General settings page: appearance, clipboard, start-up and window, updates. Shows
// GeneralPaneModel and the settings it binds; the model, the preferences and the updater must
// outlive it. Main thread only.
class GeneralPane final : public QWidget
{
    Q_OBJECT

public:
    // `showAbout` opens the About window ("About Harnix…", also for desktops without a tray).
    GeneralPane(GeneralPaneModel& model, AppPreferences& preferences, UpdateController& updater,
                std::function<void()> showAbout, QWidget* parent = nullptr);

    QButtonGroup& appearanceGroup() { return *m_appearance; }
    QLabel& appearanceCaption() { return *m_appearanceCaption; }
    QCheckBox& launchAtLoginToggle() { return *m_launchAtLogin; }
    QCheckBox& inactivityToggle() { return *m_inactivityClose; }
    ExactPositiveIntegerField& inactivityField() { return *m_minutes; }
    QCheckBox& automaticDownloadsToggle() { return *m_automaticDownloads; }
    QPushButton& checkNowButton() { return *m_checkNow; }
    QCheckBox& automaticChecksToggle() { return *m_automaticChecks; }
    QCheckBox& trayIconToggle() { return *m_menuBarIcon; }
    QPushButton& aboutButton() { return *m_about; }

private:
    void refresh();

    GeneralPaneModel& m_model;
    AppPreferences& m_preferences;
    UpdateController& m_updater;
    // Child widgets.
    QButtonGroup* m_appearance;
    QLabel* m_appearanceCaption;
    QCheckBox* m_capture;
    QCheckBox* m_instantPaste;
    QCheckBox* m_menuBarIcon;
    QCheckBox* m_launchAtLogin;
    QCheckBox* m_inactivityClose;
    ExactPositiveIntegerField* m_minutes;
    QCheckBox* m_automaticChecks;
    QCheckBox* m_automaticDownloads;
    QPushButton* m_about = nullptr;
    QPushButton* m_checkNow;
};

} // namespace tambrel
