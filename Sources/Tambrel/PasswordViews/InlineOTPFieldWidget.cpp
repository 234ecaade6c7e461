/*
 * Builds the section's controls once and then redraws them from the model. User input goes only to
 * the model, whose onChange runs refresh() and then emits changed(), so the controls are up to
 * date before the editor reacts. While refresh() rebuilds the picker, m_refreshing keeps the
 * picker's own signals from being taken for a choice.
 */
#include "PasswordViews/InlineOTPFieldWidget.h"

#include "PasswordViews/InlineOTPFieldModel.h"
#include "PasswordViews/OTPCodeDisplay.h"
#include "PasswordViews/OTPCodeWidget.h"
#include "PasswordViews/PasswordViewTexts.h"
#include "PasswordViews/PasswordWidgetLook.h"
#include "PasswordViews/SecretLineEdit.h"
#include "Shell/ComboBoxName.h"
#include "Shell/FocusNavigation.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace tambrel {

namespace Look = PasswordWidgetLook;

InlineOTPFieldWidget::InlineOTPFieldWidget(InlineOTPFieldModel& model,
                                           std::function<OTPImportOperation()> pasteOperation,
                                           CopyValueModel::CopyAction onCopy, MainThreadScheduler& scheduler,
                                           const Clock& clock, QWidget* parent)
    : QWidget(parent), m_model(model), m_pasteOperation(std::move(pasteOperation)),
      m_onCopy(std::move(onCopy)), m_scheduler(scheduler), m_clock(clock)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->setAlignment(Qt::AlignTop);
    setMinimumHeight(80);
    column->addWidget(Look::caption(OTPCodeDisplay::caption(), 11, this));

    auto* row = new QHBoxLayout;
    m_text = new SecretLineEdit(PasswordViewTexts::translated("Setup key or otpauth:// link"), false, this);
    m_text->lineEdit()->setAccessibleName(PasswordViewTexts::translated("OTP setup"));
    m_text->setText(m_model.text());
    row->addWidget(m_text, 1);
    m_paste = new QToolButton(this);
    Look::applySymbol(m_paste, QStringLiteral("doc.on.clipboard"));
    m_paste->setToolTip(PasswordViewTexts::translated("Paste OTP text or QR from clipboard"));
    m_paste->setAccessibleName(m_paste->toolTip());
    row->addWidget(m_paste);
    column->addLayout(row);

    m_progress = new QProgressBar(this);
    // An empty range makes the bar a busy indicator, as an import reports no progress.
    m_progress->setRange(0, 0);
    m_progress->setMaximumHeight(6);
    m_progress->setTextVisible(false);
    column->addWidget(m_progress);

    m_picker = new QComboBox(this);
    ComboBoxName::set(m_picker, PasswordViewTexts::translated("Detected account"));
    column->addWidget(m_picker);

    m_codeHolder = new QWidget(this);
    auto* codeLayout = new QHBoxLayout(m_codeHolder);
    codeLayout->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_codeHolder);

    m_message = Look::messageLabel(this);
    column->addWidget(m_message);

    // Set only after all the controls exist, since refresh() touches each of them. The model has
    // room for one listener, and this one captures the widget.
    m_model.onChange = [this] {
        refresh();
        emit changed();
    };
    connect(m_text, &SecretLineEdit::textEdited, this,
            [this](const QString& text) { m_model.setText(text); });
    connect(m_paste, &QToolButton::clicked, this, [this] {
        if (m_model.pasteEnabled() && m_pasteOperation) {
            m_model.paste(m_pasteOperation());
        }
    });
    // Filling, clearing and selecting in code also emit this signal; without the guard a redraw
    // would call choose() and start another redraw.
    connect(m_picker, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (m_refreshing) {
            return;
        }
        const auto& candidates = m_model.candidates();
        // Entry 0 is the "no choice" line and -1 means an empty box. With two candidates, index 2
        // selects candidates[1] and index 3 is out of range.
        if (index <= 0 || index > static_cast<int>(candidates.size())) {
            m_model.choose(std::nullopt);
            return;
        }
        m_model.choose(candidates[static_cast<size_t>(index - 1)].id);
    });
    // The first drawing is called directly, so opening the section emits no changed().
    refresh();
}

// The model belongs to the editor and may live on, so the callback that captures this widget has
// to go.
InlineOTPFieldWidget::~InlineOTPFieldWidget()
{
    // The editor closes: an import still under way is dropped when it ends.
    m_model.onChange = nullptr;
    m_model.disappear();
}

void InlineOTPFieldWidget::refresh()
{
    m_refreshing = true;
    m_text->setText(m_model.text());
    m_text->setMasking(m_model.masksText());
    m_text->setEnabled(m_model.canEdit());
    m_paste->setVisible(m_model.canEdit());
    // The keyboard waits with the paste while it reads the clipboard, never passing to Cancel.
    FocusNavigation::setEnabledKeepingFocus(m_paste, m_model.pasteEnabled() && m_pasteOperation != nullptr);
    m_progress->setVisible(m_model.working());

    m_picker->setVisible(m_model.showsPicker());
    if (m_model.showsPicker()) {
        const std::vector<QString> options = m_model.pickerOptions();
        // The entries are rebuilt on every redraw, which loses the selection; it is found again
        // below by the candidate's id.
        m_picker->clear();
        for (const QString& option : options) {
            m_picker->addItem(option);
        }
        // Stays 0 when nothing is selected. The candidate at position 1 is entry 2, because the
        // "no choice" line comes first.
        int selected = 0;
        const auto& candidates = m_model.candidates();
        for (size_t i = 0; i < candidates.size(); ++i) {
            if (m_model.selectedID() == candidates[i].id) {
                selected = static_cast<int>(i) + 1;
            }
        }
        m_picker->setCurrentIndex(selected);
    }

    // An existing code widget is kept and given the new generator; one is created only when the
    // setup becomes acceptable, and removed when it no longer is.
    if (m_model.showsCode()) {
        if (!m_code) {
            m_code =
                new OTPCodeWidget(*m_model.configuration(), m_onCopy, m_scheduler, m_clock, m_codeHolder);
            m_codeHolder->layout()->addWidget(m_code);
        } else {
            m_code->setConfiguration(*m_model.configuration());
        }
    } else if (m_code) {
        // Deleting the widget also takes it out of its layout. The pointer must be cleared, as it
        // decides below whether the holder shows and whether the next redraw creates a new widget.
        delete m_code;
        m_code = nullptr;
    }
    m_codeHolder->setVisible(m_code != nullptr);

    const auto message = m_model.message();
    m_message->setVisible(message.has_value());
    m_message->setText(message.value_or(QString()));
    m_refreshing = false;
}

} // namespace tambrel
