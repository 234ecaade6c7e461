/*
 * Builds the sheet's widgets once, in the constructor, and from then on keeps them in step with
 * the model. An edit goes from its widget into the model, and refresh() then reads the model's
 * answers back into the buttons and the enabled state of the fields, without rewriting the text
 * being typed. The model's mode decides which fields are built, and the pointers of the others
 * stay null. Edit access, masking and the reason for a refused save come in from outside through
 * the setters.
 */
#include "PasswordViews/LoginEditorDialog.h"

#include "PasswordViews/CopyValueButton.h"
#include "PasswordViews/InlineOTPFieldWidget.h"
#include "PasswordViews/PasswordViewTexts.h"
#include "PasswordViews/PasswordWidgetLook.h"
#include "PasswordViews/SecretLineEdit.h"
#include "Shell/ComboBoxName.h"
#include "Shell/FocusNavigation.h"
#include "Shell/TextAreaFocus.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace tambrel {

namespace Look = PasswordWidgetLook;
using Texts = LoginEditorModel::Mode;

namespace {

// A field under its caption. The control that takes the keyboard (`named`, the content itself
// unless given) is named by the caption, so a screen reader says which field it is.
QWidget* labeled(const char* label, QWidget* content, QWidget* parent, QWidget* named = nullptr)
{
    // The block takes `content` over as its child, so a caller may create the control without a
    // parent.
    auto* block = new QWidget(parent);
    auto* layout = new QVBoxLayout(block);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    const QString caption = PasswordViewTexts::translated(label);
    layout->addWidget(Look::caption(caption, 11, block));
    content->setParent(block);
    layout->addWidget(content);
    QWidget* field = named ? named : content;
    // A name set earlier is kept: the notes box names itself before it comes here.
    if (field->accessibleName().isEmpty()) {
        field->setAccessibleName(caption);
    }
    return block;
}

// The form's scroll area asks for the height of the whole form, up to its maximum height, so that
// the editor opens showing every field; a longer form (a login with many earlier passwords)
// scrolls. A plain scroll area asks for a fixed number of lines, which cuts the form short.
class FormScrollArea final : public QScrollArea
{
public:
    using QScrollArea::QScrollArea;

    QSize sizeHint() const override
    {
        QSize hint = QScrollArea::sizeHint();
        // With the maximum of 420 set below and no frame, a form 300 high asks for 300 and one 600
        // high asks for 420 and scrolls.
        if (const QWidget* form = widget()) {
            hint.setHeight(std::min(form->sizeHint().height() + 2 * frameWidth(), maximumHeight()));
        }
        return hint;
    }
};

} // namespace

// `onCopy` is copied into the model, not moved, because the one-time-code field and the earlier
// passwords below need it too. `setup` is moved away here, so the body reads start values from the
// model.
LoginEditorDialog::LoginEditorDialog(LoginEditorModel::Setup setup, LoginEditorModel::CopyAction onCopy,
                                     LoginEditorModel::SaveRecordAction onSaveRecord,
                                     LoginEditorModel::SaveSuggestionAction onSaveSuggestion,
                                     const PasswordViewServices& services, QWidget* parent)
    : QDialog(parent),
      m_model(std::make_unique<LoginEditorModel>(std::move(setup), onCopy, std::move(onSaveRecord),
                                                 std::move(onSaveSuggestion), services.clock))
{
    setWindowModality(Qt::WindowModal);
    setFixedWidth(520);
    setWindowTitle(m_model->title());
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(22, 22, 22, 22);
    column->setSpacing(12);
    auto* title = new QLabel(m_model->title(), this);
    Look::setFont(title, 15, QFont::DemiBold);
    column->addWidget(title);

    auto* scroll = new FormScrollArea(this);
    scroll->setWidgetResizable(true);
    // This is the cap that FormScrollArea::sizeHint() reads; the title, the refusal line and the
    // buttons lie outside it and do not scroll.
    scroll->setMaximumHeight(420);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Not a stop of its own: Tab goes to the fields, and the form scrolls to show them.
    scroll->setFocusPolicy(Qt::NoFocus);
    FocusNavigation::keepFocusInView(scroll);
    m_form = new QWidget(scroll);
    auto* form = new QVBoxLayout(m_form);
    form->setContentsMargins(2, 2, 2, 2);
    form->setSpacing(12);

    // An attachment changes only the target and the code, so the text fields are not built and the
    // model keeps their start values. Code that uses these pointers later has to check them for
    // null.
    if (m_model->mode() == Texts::otpAttachment) {
        m_target = new QComboBox(m_form);
        ComboBoxName::set(m_target, PasswordViewTexts::translated("Save OTP to"));
        for (const QString& option : m_model->targetOptions()) {
            m_target->addItem(option);
        }
        // Selected before the signal is connected: refresh() uses the buttons, which do not exist
        // yet at this point.
        m_target->setCurrentIndex(PasswordViewTexts::optionOfLogin(m_model->records(), m_model->targetID()));
        // The row is turned back into a login through the same records that filled the box, so
        // both must keep the same order.
        connect(m_target, &QComboBox::currentIndexChanged, this, [this](int index) {
            m_model->setTargetID(PasswordViewTexts::loginAtOption(m_model->records(), index));
            refresh();
        });
        form->addWidget(labeled("Save OTP to", m_target, m_form));
    } else {
        m_service = new QLineEdit(m_model->service());
        m_service->setPlaceholderText(PasswordViewTexts::translated("Service"));
        form->addWidget(labeled("Service", m_service, m_form));
        m_website = new QLineEdit(m_model->website());
        m_website->setPlaceholderText(PasswordViewTexts::translated("Website"));
        form->addWidget(labeled("Website", m_website, m_form));
        m_username = new QLineEdit(m_model->username());
        m_username->setPlaceholderText(PasswordViewTexts::translated("User name"));
        form->addWidget(labeled("User name", m_username, m_form));
        m_password = new SecretLineEdit(PasswordViewTexts::translated("Password"), m_model->hidePasswords());
        m_password->setText(m_model->password());
        // The keyboard goes to the line edit inside the password field, so that one gets the
        // accessible name, not the widget around it.
        form->addWidget(labeled("Password", m_password, m_form, m_password->lineEdit()));
        m_notes = new QPlainTextEdit(m_model->notes());
        m_notes->setPlaceholderText(PasswordViewTexts::translated("Add notes…"));
        m_notes->setAccessibleName(PasswordViewTexts::translated("Notes"));
        TextAreaFocus::keepOnField(m_notes);
        m_notes->setFixedHeight(64);
        m_notes->setFont(Look::font(12));
        m_notes->setStyleSheet(Look::notesBoxStyle(m_notes));
        // Tab types a tab in the notes; Ctrl+Tab goes on to the one-time-code field.
        FocusNavigation::moveOnWithControlTab(m_notes);
        form->addWidget(labeled("Notes", m_notes, m_form));
        // textEdited fires for the user's typing and not for setText(). The service counts in
        // valid(), so the buttons are brought up to date with each keystroke.
        connect(m_service, &QLineEdit::textEdited, this, [this](const QString& text) {
            m_model->setService(text);
            refresh();
        });
        // The website plays no part in valid(), so no refresh is needed; the same goes for the
        // notes.
        connect(m_website, &QLineEdit::textEdited, this,
                [this](const QString& text) { m_model->setWebsite(text); });
        connect(m_username, &QLineEdit::textEdited, this, [this](const QString& text) {
            m_model->setUsername(text);
            refresh();
        });
        connect(m_password, &SecretLineEdit::textEdited, this, [this](const QString& text) {
            m_model->setPassword(text);
            refresh();
        });
        // A plain text edit has no textEdited signal, and textChanged carries no text, so the
        // handler reads the whole content back. The start text was set before this connection and
        // does not come through here.
        connect(m_notes, &QPlainTextEdit::textChanged, this,
                [this] { m_model->setNotes(m_notes->toPlainText()); });
    }

    // The widget works on the model's own one-time-code field, not on a separate draft. What it
    // reports as changed can alter valid() in any mode, hence the connection to refresh().
    m_otpField = new InlineOTPFieldWidget(m_model->otpField(), services.clipboardImport, onCopy,
                                          services.scheduler, services.clock, m_form);
    connect(m_otpField, &InlineOTPFieldWidget::changed, this, &LoginEditorDialog::refresh);
    form->addWidget(m_otpField);

    // Read once from the login as the sheet was opened with it; without a stored record the list
    // is empty and the heading is left out too.
    const std::vector<SecretVersion> previous = m_model->previousPasswordsNewestFirst();
    if (!previous.empty()) {
        auto* heading = new QLabel(PasswordViewTexts::translated("Previous passwords"), m_form);
        Look::setFont(heading, 12, QFont::DemiBold);
        form->addWidget(heading);
        for (const SecretVersion& version : previous) {
            auto* row = new QHBoxLayout;
            auto* date = new QLabel(
                QLocale().toString(toQDateTime(version.capturedAt).toLocalTime(), QLocale::ShortFormat),
                m_form);
            Look::setFont(date, 10);
            row->addWidget(date);
            auto* value = new CopyValueButton(version.value, QStringLiteral("Password"),
                                              m_model->hidePasswords(), onCopy, services.scheduler, m_form);
            value->setValueFont(Look::font(11, QFont::Normal, true));
            row->addWidget(value, 1);
            // Remembered so that setHidePasswords() can mask or show these values while the sheet
            // is open.
            m_previous.push_back(value);
            form->addLayout(row);
        }
    }
    form->addStretch(1);
    // Set after the form has its layout, as QScrollArea expects; the scroll area owns the form
    // from here on.
    scroll->setWidget(m_form);
    column->addWidget(scroll);

    m_refusal = Look::messageLabel(this);
    m_refusal->setVisible(false);
    column->addWidget(m_refusal);

    auto* bar = new QHBoxLayout;
    bar->addStretch(1);
    m_copyDraft = new QPushButton(PasswordViewTexts::translated("Copy Draft"), this);
    m_dismiss = new QPushButton(this);
    m_apply = new QPushButton(PasswordViewTexts::translated("Apply Changes"), this);
    m_save = new QPushButton(this);
    m_save->setDefault(true);
    // Buttons in a QDialog are auto-default unless told otherwise, and one with the focus would
    // then take over Enter. With this off, Save stays the default button.
    for (QPushButton* button : {m_copyDraft, m_dismiss, m_apply, m_save}) {
        button->setAutoDefault(false);
        bar->addWidget(button);
    }
    m_save->setDefault(true);
    column->addLayout(bar);
    connect(m_copyDraft, &QPushButton::clicked, this, [this] { m_model->copyDraft(); });
    connect(m_dismiss, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_apply, &QPushButton::clicked, this, [this] { m_model->applyChanges(); });
    // Save confirms, while Apply Changes runs the same path with `confirm` false. Neither closes
    // the sheet; Dismiss rejects it.
    connect(m_save, &QPushButton::clicked, this, [this] { m_model->save(true); });
    // Has to come after the buttons are created, since refresh() uses them without a null check.
    refresh();
    // Tab goes down the form as it reads, then along the buttons; the sheet opens on its first
    // field.
    FocusNavigation::chainInLayoutOrder(this);
    if (QWidget* first = FocusNavigation::firstReachable(this)) {
        // With the Tab reason a line edit selects its whole text, as if the user had tabbed into
        // it.
        first->setFocus(Qt::TabFocusReason);
    }
}

// Members are destroyed before the QWidget base deletes the child widgets, so without this the
// model would be gone while the field still existed. Deleting the field takes it out of its
// parent's children, so it is not deleted twice.
LoginEditorDialog::~LoginEditorDialog()
{
    // The field's widget talks to the model as it goes; it must go first.
    delete m_otpField;
    m_otpField = nullptr;
}

// The model changes first, because both refreshes read from it. When access goes, the text fields
// are disabled with their text kept, Save and Apply Changes disappear and the dismiss button reads
// "Close".
void LoginEditorDialog::setCanEdit(bool canEdit)
{
    m_model->setCanEdit(canEdit);
    m_otpField->refresh();
    refresh();
}

void LoginEditorDialog::setHidePasswords(bool hide)
{
    m_model->setHidePasswords(hide);
    // Null for an attachment, which has no password field.
    if (m_password) {
        m_password->setMasking(hide);
    }
    for (CopyValueButton* value : m_previous) {
        value->setMasked(hide);
    }
    refresh();
}

// Without a reason the text is cleared and the line hidden, so an old refusal does not linger.
void LoginEditorDialog::setRefusal(const std::optional<QString>& reason)
{
    m_refusal->setText(reason.value_or(QString()));
    m_refusal->setVisible(reason.has_value());
}

// Emptying the service, for example, makes saveEnabled() false, and Save is disabled on that same
// keystroke.
void LoginEditorDialog::refresh()
{
    const bool editable = m_model->canEdit();
    // The list type is written out because the pointers are of different classes, from which the
    // compiler could not deduce one.
    for (QWidget* field :
         std::initializer_list<QWidget*>{m_service, m_website, m_username, m_password, m_notes}) {
        if (field) {
            field->setEnabled(editable);
        }
    }
    m_copyDraft->setVisible(m_model->showsCopyDraft());
    m_dismiss->setText(m_model->dismissTitle());
    m_apply->setVisible(m_model->showsApplyChanges());
    FocusNavigation::setEnabledKeepingFocus(m_apply, m_model->applyChangesEnabled());
    m_save->setVisible(m_model->showsSave());
    m_save->setText(m_model->saveTitle());
    FocusNavigation::setEnabledKeepingFocus(m_save, m_model->saveEnabled());
}

} // namespace tambrel
