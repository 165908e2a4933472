#include "platform/lib/btnpesquisa.h"

#include "platform/lib/buttonflat.h"
#include "platform/vcl/forms.h"
#include "platform/vcl/sysutils.h"

TBtnPesquisa::TBtnPesquisa(QWidget *parent) : TSpeedButton(parent)
{
    setIconSize(QSize(16, 16));
}

TEdit *TBtnPesquisa::Associate() const
{
    if (m_associate)
        return m_associate;
    const QString name = property("Associate").toString();
    if (name.isEmpty())
        return nullptr;
    // The form that owns both: the outermost form, so a derived screen's edits are found.
    QWidget *form = nullptr;
    for (QWidget *w = parentWidget(); w; w = w->parentWidget())
        if (qobject_cast<TForm *>(w))
            form = w;
    if (!form)
        form = window();
    m_associate = form->findChild<TEdit *>(name);
    if (!m_associate)
        throw Exception(QStringLiteral("The lookup button %1 names the edit %2, which its form lacks")
                            .arg(objectName(), name));
    return m_associate;
}

void TBtnPesquisa::SetAssociate(TEdit *edit)
{
    m_associate = edit;
    setProperty("Associate", edit ? edit->objectName() : QString());
}

void TBtnPesquisa::SetGlyph(const QPixmap &glyph)
{
    m_glyph = glyph;
    setIcon(vcl::twoStateGlyph(glyph));
}
