#include "Settings/ApplicationPicker.h"

#include "Settings/SettingsText.h"

#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace tambrel {

ApplicationPicker::ApplicationPicker(QWidget* parent)
    : QDialog(parent), m_filter(new QLineEdit(this)), m_list(new QListWidget(this))
{
    setWindowTitle(SettingsText::localized("Exclude an Application"));
    setWindowModality(Qt::WindowModal);
    resize(420, 420);
    auto* layout = new QVBoxLayout(this);
    // Named for a screen reader by what they show: the field by its placeholder, the list as
    // what it holds.
    m_filter->setPlaceholderText(SettingsText::localized("Filter applications"));
    m_filter->setAccessibleName(m_filter->placeholderText());
    m_filter->setClearButtonEnabled(true);
    m_filter->installEventFilter(this);
    layout->addWidget(m_filter);
    m_list->setAccessibleName(SettingsText::localized("Applications"));
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    layout->addWidget(m_list, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    QPushButton* add = buttons->addButton(SettingsText::localized("Add"), QDialogButtonBox::AcceptRole);
    add->setEnabled(false);
    layout->addWidget(buttons);

    connect(m_filter, &QLineEdit::textChanged, this, &ApplicationPicker::applyFilter);
    // The row with the keyboard is the chosen one, also when the list took the keyboard by Tab and
    // marked its first row without choosing it.
    connect(m_list, &QListWidget::currentItemChanged, this, [this, add](QListWidgetItem* current) {
        add->setEnabled(current != nullptr && !current->isHidden());
        if (current && !current->isHidden() && !current->isSelected()) {
            m_list->setCurrentItem(current, QItemSelectionModel::ClearAndSelect);
        }
    });
    connect(m_list, &QListWidget::itemActivated, this, &ApplicationPicker::pickCurrent);
    connect(buttons, &QDialogButtonBox::accepted, this, &ApplicationPicker::pickCurrent);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

void ApplicationPicker::setApplications(const std::vector<InstalledApplications::Application>& applications)
{
    m_list->clear();
    for (const InstalledApplications::Application& application : applications) {
        auto* item =
            new QListWidgetItem(application.name + QStringLiteral("  \u2014  ") + application.id, m_list);
        item->setData(Qt::UserRole, application.id);
    }
    applyFilter(m_filter->text());
}

void ApplicationPicker::applyFilter(const QString& text)
{
    const QString needle = text.trimmed();
    for (int row = 0; row < m_list->count(); ++row) {
        QListWidgetItem* item = m_list->item(row);
        item->setHidden(!needle.isEmpty() && !item->text().contains(needle, Qt::CaseInsensitive));
    }
}

bool ApplicationPicker::eventFilter(QObject* watched, QEvent* event)
{
    // Up and Down in the filter move through the list, as in a search field; the typing stays.
    if (watched == m_filter && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Down || key->key() == Qt::Key_Up) && key->modifiers() == Qt::NoModifier) {
            moveCurrent(key->key() == Qt::Key_Down ? 1 : -1);
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void ApplicationPicker::moveCurrent(int step)
{
    const int rows = m_list->count();
    const QListWidgetItem* current = m_list->currentItem();
    // From the current row, also one the filter has just hidden.
    int row = current ? m_list->row(current) : (step > 0 ? -1 : rows);
    for (row += step; row >= 0 && row < rows; row += step) {
        if (QListWidgetItem* item = m_list->item(row); !item->isHidden()) {
            m_list->setCurrentItem(item, QItemSelectionModel::ClearAndSelect);
            m_list->scrollToItem(item);
            return;
        }
    }
}

void ApplicationPicker::pickCurrent()
{
    QListWidgetItem* current = m_list->currentItem();
    if (!current || current->isHidden()) {
        return;
    }
    if (onPick) {
        onPick(current->data(Qt::UserRole).toString());
    }
    accept();
}

} // namespace tambrel
