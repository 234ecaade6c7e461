#include "Settings/ApplicationPicker.h"

#include "Settings/SettingsText.h"

#include <QDialogButtonBox>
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
    m_filter->setPlaceholderText(SettingsText::localized("Filter applications"));
    m_filter->setClearButtonEnabled(true);
    layout->addWidget(m_filter);
    layout->addWidget(m_list, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    QPushButton* add = buttons->addButton(SettingsText::localized("Add"), QDialogButtonBox::AcceptRole);
    add->setEnabled(false);
    layout->addWidget(buttons);

    connect(m_filter, &QLineEdit::textChanged, this, &ApplicationPicker::applyFilter);
    connect(m_list, &QListWidget::currentItemChanged, this,
            [add](QListWidgetItem* current) { add->setEnabled(current != nullptr && !current->isHidden()); });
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
