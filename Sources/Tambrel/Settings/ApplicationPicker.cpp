#include "Settings/ApplicationPicker.h"

#include "Settings/SettingsText.h"

#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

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
        add->setEnabled(current != nullptr);
        if (!current) {
            return;
        }
        m_chosen = current->data(Qt::UserRole + 1).toInt();
        if (!current->isSelected()) {
            m_list->setCurrentItem(current, QItemSelectionModel::ClearAndSelect);
        }
    });
    connect(m_list, &QListWidget::itemActivated, this, &ApplicationPicker::pickCurrent);
    connect(buttons, &QDialogButtonBox::accepted, this, &ApplicationPicker::pickCurrent);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

void ApplicationPicker::setApplications(const std::vector<InstalledApplications::Application>& applications)
{
    m_applications = applications;
    m_chosen = -1;
    applyFilter(m_filter->text());
}

void ApplicationPicker::applyFilter(const QString& text)
{
    const QString needle = text.trimmed();
    const int chosen = m_chosen;
    // Rows the filter leaves out are not in the list at all: a hidden row would still be counted,
    // and reached, by a screen reader.
    m_list->clear(); // Add waits for a choice
    QListWidgetItem* keep = nullptr;
    for (size_t index = 0; index < m_applications.size(); ++index) {
        const InstalledApplications::Application& application = m_applications[index];
        const QString label = application.name + QStringLiteral("  \u2014  ") + application.id;
        if (!needle.isEmpty() && !label.contains(needle, Qt::CaseInsensitive)) {
            continue;
        }
        auto* item = new QListWidgetItem(label, m_list);
        item->setData(Qt::UserRole, application.id);
        item->setData(Qt::UserRole + 1, int(index));
        if (int(index) == chosen) {
            keep = item;
        }
    }
    m_chosen = chosen;
    if (keep) {
        m_list->setCurrentItem(keep, QItemSelectionModel::ClearAndSelect);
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
    if (rows == 0) {
        return;
    }
    const auto place = [this](int row) { return m_list->item(row)->data(Qt::UserRole + 1).toInt(); };
    // The first listed application after the chosen one, or the last before it; from the chosen
    // one also when the filter has just left it out. The ends of the list stay.
    int row = step > 0 ? 0 : rows - 1;
    if (m_chosen >= 0 && step > 0) {
        row = rows - 1;
        for (int index = 0; index < rows; ++index) {
            if (place(index) > m_chosen) {
                row = index;
                break;
            }
        }
    } else if (m_chosen >= 0) {
        row = 0;
        for (int index = rows - 1; index >= 0; --index) {
            if (place(index) < m_chosen) {
                row = index;
                break;
            }
        }
    }
    QListWidgetItem* item = m_list->item(row);
    m_list->setCurrentItem(item, QItemSelectionModel::ClearAndSelect);
    m_list->scrollToItem(item);
}

void ApplicationPicker::pickCurrent()
{
    QListWidgetItem* current = m_list->currentItem();
    if (!current) {
        return;
    }
    if (onPick) {
        onPick(current->data(Qt::UserRole).toString());
    }
    accept();
}

} // namespace tambrel
