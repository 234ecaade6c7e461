/*
 * Builds the sheet's widgets once and afterwards only mirrors the model. A user's action goes to a
 * model setter or to load(); the model answers through onChange, and refresh() copies its state
 * back into the widgets. The login, candidate and key inputs therefore never change the main
 * button directly. Image choosing runs as an import operation of its own, so the model counts it
 * as under way from before the file is picked. The refusal line stands outside this loop: the
 * presenter sets it through setRefusal().
 */
#include "PasswordViews/AddOTPSheetDialog.h"

#include "PasswordViews/PasswordViewTexts.h"
#include "PasswordViews/PasswordWidgetLook.h"

#include "Shell/ComboBoxName.h"
#include "Shell/FocusNavigation.h"

#include <QComboBox>
#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace tambrel {

namespace Look = PasswordWidgetLook;
using PasswordViewTexts::translated;

// Fills the widgets before connecting their signals, so the index change that the first added
// login causes is not taken for a choice. The target stays unset, which fits the "Choose a login"
// entry shown first. The closing refresh() gives the main button its title and hides the rows that
// have nothing to show yet.
AddOTPSheetDialog::AddOTPSheetDialog(std::vector<PasswordRecord> records, AddOTPSheetModel::SaveAction onSave,
                                     AddOTPSheetModel::ImportAction onImport,
                                     const PasswordViewServices& services, QWidget* parent)
    : QDialog(parent),
      m_model(std::make_unique<AddOTPSheetModel>(std::move(records), std::move(onSave), std::move(onImport))),
      m_services(services)
{
    setWindowModality(Qt::WindowModal);
    setFixedWidth(500);
    setWindowTitle(translated("Add OTP"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(22, 22, 22, 22);
    column->setSpacing(14);

    auto* title = new QLabel(translated("Add OTP"), this);
    Look::setFont(title, 20, QFont::Bold);
    column->addWidget(title);
    auto* hint = Look::caption(
        translated("Use a setup QR or setup key. A current six-digit code cannot create a generator."), 11,
        this);
    hint->setWordWrap(true);
    column->addWidget(hint);

    auto* loginRow = new QHBoxLayout;
    loginRow->addWidget(new QLabel(translated("Login"), this));
    m_logins = new QComboBox(this);
    ComboBoxName::set(m_logins, translated("Login"));
    for (const QString& option : m_model->loginOptions()) {
        m_logins->addItem(option);
    }
    loginRow->addWidget(m_logins, 1);
    column->addLayout(loginRow);

    auto* importRow = new QHBoxLayout;
    m_clipboard = new QPushButton(translated("Use Current Clipboard"), this);
    m_image = new QPushButton(translated("Choose QR Image…"), this);
    m_progress = new QProgressBar(this);
    // An empty range turns the bar into a busy indicator: an import reports no steps, only that it
    // is under way.
    m_progress->setRange(0, 0);
    m_progress->setMaximumWidth(60);
    m_progress->setTextVisible(false);
    importRow->addWidget(m_clipboard);
    importRow->addWidget(m_image);
    importRow->addWidget(m_progress);
    importRow->addStretch(1);
    column->addLayout(importRow);

    // The label and the picker share one widget, so refresh() can hide both with a single call
    // while there are no candidates.
    m_candidateRow = new QWidget(this);
    auto* candidateLayout = new QHBoxLayout(m_candidateRow);
    candidateLayout->setContentsMargins(0, 0, 0, 0);
    candidateLayout->addWidget(new QLabel(translated("Detected account"), m_candidateRow));
    m_candidates = new QComboBox(m_candidateRow);
    ComboBoxName::set(m_candidates, translated("Detected account"));
    candidateLayout->addWidget(m_candidates, 1);
    column->addWidget(m_candidateRow);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    column->addWidget(divider);
    auto* keyTitle = new QLabel(translated("Or enter a setup key"), this);
    Look::setFont(keyTitle, 12, QFont::DemiBold);
    column->addWidget(keyTitle);
    m_issuer = new QLineEdit(this);
    m_issuer->setPlaceholderText(translated("Issuer / service"));
    m_account = new QLineEdit(this);
    m_account->setPlaceholderText(translated("Account"));
    m_setupKey = new QLineEdit(this);
    m_setupKey->setPlaceholderText(translated("Base32 setup key"));
    // The setup key is the secret that the codes are made from, so it is not readable on the
    // screen as it is typed.
    m_setupKey->setEchoMode(QLineEdit::Password);
    for (QLineEdit* field : {m_issuer, m_account, m_setupKey}) {
        // These fields have no label beside them, and a placeholder disappears once text is typed;
        // the accessible name keeps saying what the field is for.
        field->setAccessibleName(field->placeholderText());
        column->addWidget(field);
    }
    m_message = Look::messageLabel(this);
    column->addWidget(m_message);
    m_refusal = Look::messageLabel(this);
    m_refusal->setVisible(false);
    column->addWidget(m_refusal);

    auto* bar = new QHBoxLayout;
    bar->addStretch(1);
    auto* cancel = new QPushButton(translated("Cancel"), this);
    m_main = new QPushButton(this);
    // A focused auto-default button takes over as the dialog's default. With that off, Cancel does
    // not become what Enter presses, and Enter in a text field reaches the main button.
    cancel->setAutoDefault(false);
    m_main->setDefault(true);
    bar->addWidget(cancel);
    bar->addWidget(m_main);
    column->addLayout(bar);

    m_model->onChange = [this] { refresh(); };
    // setTargetID() does not call onChange, unlike the model's other setters, so the handler
    // refreshes by hand; otherwise the main button would keep its old enabled state after a login
    // is picked.
    connect(m_logins, &QComboBox::currentIndexChanged, this, [this](int index) {
        m_model->setTargetID(PasswordViewTexts::loginAtOption(m_model->records(), index));
        refresh();
    });
    // Rebuilding the picker in refresh() also moves its index: clear() gives -1 and the first
    // added item gives 0. Without the guard these would overwrite the model's selection and call
    // refresh() again from inside itself. A user's pick of row 1 passes the guard, stores the id
    // of candidates[1], and the refresh that follows selects row 1 again.
    connect(m_candidates, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (m_refreshing) {
            return;
        }
        const auto& candidates = m_model->candidates();
        m_model->setSelectedCandidateID(index >= 0 && index < static_cast<int>(candidates.size())
                                            ? std::optional<QUuid>(candidates[static_cast<size_t>(index)].id)
                                            : std::nullopt);
    });
    // textEdited is emitted for the user's typing but not for setText(), so text put in by code
    // does not reach the model through these connections.
    connect(m_issuer, &QLineEdit::textEdited, this,
            [this](const QString& text) { m_model->setIssuer(text); });
    connect(m_account, &QLineEdit::textEdited, this,
            [this](const QString& text) { m_model->setAccount(text); });
    connect(m_setupKey, &QLineEdit::textEdited, this,
            [this](const QString& text) { m_model->setSetupKey(text); });
    connect(m_clipboard, &QPushButton::clicked, this, [this] {
        if (m_services.clipboardImport) {
            m_model->load(m_services.clipboardImport());
        }
    });
    connect(m_image, &QPushButton::clicked, this, &AddOTPSheetDialog::chooseImage);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_main, &QPushButton::clicked, this, [this] { m_model->activateMainButton(); });
    refresh();
}

// Detaches the view before telling the model, because disappear() ends by calling onChange, which
// would refresh a dialog that is being torn down. disappear() then makes the results of running
// imports stale.
AddOTPSheetDialog::~AddOTPSheetDialog()
{
    m_model->onChange = nullptr;
    m_model->disappear();
}

// Wraps the chooser in an import operation: picking a file starts the real import with the same
// completion, and dismissing the chooser completes it as cancelled. The handlers capture no
// `this`, only the chooser, the completion and a copy of the file import.
void AddOTPSheetDialog::chooseImage()
{
    QPointer<QFileDialog> chooser = new QFileDialog(this, translated("Choose an OTP QR image"));
    chooser->setAttribute(Qt::WA_DeleteOnClose);
    chooser->setFileMode(QFileDialog::ExistingFile);
    chooser->setDirectory(AddOTPSheetModel::imageFolder());
    chooser->setNameFilter(translated("Images (*.png *.jpg *.jpeg *.tif *.tiff)"));
    auto fileImport = m_services.fileImport;
    m_model->load([chooser, fileImport](OTPImportCompletion completion) {
        // Both handlers need the one completion, so they share it and set it to null once used.
        // Whichever signal comes first answers, and a later one finds nothing to call.
        auto shared = std::make_shared<OTPImportCompletion>(std::move(completion));
        QObject::connect(chooser, &QFileDialog::fileSelected, chooser,
                         [shared, fileImport](const QString& path) {
                             if (*shared && fileImport) {
                                 fileImport(path)(std::move(*shared));
                                 *shared = nullptr;
                             }
                         });
        // A dismissed chooser must answer too: the load is already counted, and without this the
        // progress bar would keep running. The model shows no message for `cancelled`.
        QObject::connect(chooser, &QDialog::rejected, chooser, [shared] {
            if (*shared) {
                (*shared)(OTPImportError::cancelled);
                *shared = nullptr;
            }
        });
        chooser->open();
    });
}

// refresh() does not touch this line, so a refusal stays through typing and new imports until the
// presenter calls here again.
void AddOTPSheetDialog::setRefusal(const std::optional<QString>& reason)
{
    m_refusal->setText(reason.value_or(QString()));
    m_refusal->setVisible(reason.has_value());
}

// Copies the model's state into the widgets and is cheap enough to follow each keystroke. It
// leaves the text fields alone, so the cursor and the selection in them are not disturbed.
void AddOTPSheetDialog::refresh()
{
    m_refreshing = true;
    m_progress->setVisible(m_model->working());
    m_clipboard->setEnabled(m_services.clipboardImport != nullptr);
    m_image->setEnabled(m_services.fileImport != nullptr);
    m_candidateRow->setVisible(m_model->showsCandidatePicker());
    m_candidates->clear();
    for (const QString& option : m_model->candidateOptions()) {
        m_candidates->addItem(option);
    }
    const auto& candidates = m_model->candidates();
    // candidateOptions() keeps the order of candidates(), so position i here is also row i of the
    // picker. The id is compared because the rebuilt list has lost its earlier selection.
    for (size_t i = 0; i < candidates.size(); ++i) {
        if (m_model->selectedCandidateID() == candidates[i].id) {
            m_candidates->setCurrentIndex(static_cast<int>(i));
        }
    }
    const auto message = m_model->message();
    m_message->setVisible(message.has_value());
    m_message->setText(message.value_or(QString()));
    m_main->setText(m_model->mainButtonTitle());
    // Qt passes the focus on when a focused button is plainly disabled, which would move a
    // keyboard user elsewhere in the sheet.
    FocusNavigation::setEnabledKeepingFocus(m_main, m_model->mainButtonEnabled());
    m_refreshing = false;
}

} // namespace tambrel
