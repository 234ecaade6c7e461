/*
 * Builds the About dialog once, in its constructor, from a model it takes over and keeps. Nothing
 * refreshes the labels afterwards, so a changed version or folder needs a new window. The widgets
 * are created without a parent and pass to the dialog through the layouts, so each inner layout
 * has to end up inside the outermost one.
 */
#include "App/AboutWindow.h"

#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tambrel {

AboutWindow::AboutWindow(AboutModel model, QList<QAction*> windowActions, QWidget* parent)
    : QDialog(parent), m_model(std::move(model))
{
    setObjectName(QStringLiteral("aboutWindow"));
    setWindowTitle(AboutModel::windowTitle());
    // The actions stay owned by the caller; the dialog only holds them so that their shortcuts
    // reach it.
    addActions(windowActions);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 18);
    layout->setSpacing(14);

    auto* header = new QHBoxLayout;
    header->setSpacing(14);
    auto* icon = new QLabel;
    icon->setPixmap(QApplication::windowIcon().pixmap(64, 64));
    icon->setAlignment(Qt::AlignTop);
    header->addWidget(icon);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    auto* name = new QLabel(AboutModel::name());
    QFont nameFont = name->font();
    // Scaled from the label's own font, so a 10 point default gives a 16 point name.
    nameFont.setPointSizeF(nameFont.pointSizeF() * 1.6);
    nameFont.setBold(true);
    name->setFont(nameFont);
    titles->addWidget(name);
    auto* version = new QLabel(m_model.versionLine());
    version->setObjectName(QStringLiteral("version"));
    version->setTextInteractionFlags(Qt::TextSelectableByMouse);
    titles->addWidget(version);
    auto* description = new QLabel(AboutModel::description());
    description->setWordWrap(true);
    titles->addSpacing(6);
    titles->addWidget(description);
    // Stretch 1 gives the texts the spare width while the icon keeps its own.
    header->addLayout(titles, 1);
    layout->addLayout(header);

    auto* licence = new QLabel(AboutModel::licence());
    licence->setWordWrap(true);
    licence->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(licence);

    auto* folders = new QFormLayout;
    folders->setHorizontalSpacing(12);
    folders->setVerticalSpacing(6);
    folders->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    for (const AboutModel::Row& row : m_model.folders()) {
        auto* value = new QLabel(row.value);
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        value->setWordWrap(true);
        folders->addRow(row.label + u':', value);
    }
    layout->addLayout(folders);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
    // Close has the reject role, so its click arrives as rejected and takes the same path as
    // Escape.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    setMinimumWidth(440);
    setMaximumWidth(640);
}

} // namespace tambrel
