#pragma once

#include <QString>
#include <QStringView>

#include <functional>
#include <optional>
#include <utility>

namespace tambrel {

// What a number field widget needs of its model, whatever the number's type.
class ExactNumericFieldState
{
public:
    virtual ~ExactNumericFieldState() = default;

    // The field text and whether it is marked as not a number.
    virtual const QString& draft() const = 0;
    virtual bool isInvalid() const = 0;
    // The tooltip: the rule while valid, the complaint while invalid.
    virtual QString helpText() const = 0;

    // The view appeared: the text is rewritten from the bound value.
    virtual void appear() = 0;
    // The user edited the text.
    virtual void textEdited(const QString& text) = 0;
    // Return or a loss of focus: a text that parses is applied and tidied, any other text is
    // replaced by the text of the value in force.
    virtual void commit() = 0;

    // Told after every change of the text or of the invalid mark.
    std::function<void()> onChange;
};

// The rules of a settings field that takes an exact number: every text that parses is applied to
// the bound value at once, while the user types; a text that does not parse is marked and never
// applied; Return and focus loss rewrite the text from the value. The bound value belongs to the
// caller, who reports each of its changes with valueChanged() (also the changes this model
// makes). The caller's setter may bring a value into range; the field then shows what was kept.
//
// Main thread only.
template <class Value> class ExactNumericFieldModel final : public ExactNumericFieldState
{
public:
    struct Rules
    {
        std::optional<Value> (*parse)(QStringView text);
        QString (*format)(Value value);
        QString validHelp;
        QString invalidHelp;
    };

    ExactNumericFieldModel(Rules rules, std::function<Value()> get, std::function<void(Value)> set)
        : m_rules(std::move(rules)), m_get(std::move(get)), m_set(std::move(set)), m_value(m_get()),
          m_draft(m_rules.format(m_value))
    {
    }

    const QString& draft() const override { return m_draft; }
    bool isInvalid() const override { return m_invalid; }
    QString helpText() const override { return m_invalid ? m_rules.invalidHelp : m_rules.validHelp; }
    // The bound value as last reported.
    Value value() const { return m_value; }

    void appear() override
    {
        m_value = m_get();
        setDraft(m_rules.format(m_value));
    }

    void textEdited(const QString& text) override { setDraft(text); }

    // A change of the bound value, from this field or from elsewhere. A text that already reads as
    // the new value is left as typed (leading zeros, spaces); any other text is rewritten.
    void valueChanged(Value value)
    {
        m_value = value;
        const std::optional<Value> parsed = m_rules.parse(m_draft);
        if (parsed && *parsed == value) {
            return;
        }
        setDraft(m_rules.format(value));
    }

    void commit() override
    {
        const std::optional<Value> parsed = m_rules.parse(m_draft);
        if (!parsed) {
            setInvalid(true);
            setDraft(m_rules.format(m_value));
            return;
        }
        setInvalid(false);
        apply(*parsed);
        setDraft(m_rules.format(m_value));
    }

private:
    // The text rule: runs for every new text, typed or rewritten.
    void setDraft(const QString& text)
    {
        const bool changed = text != m_draft;
        m_draft = text;
        const std::optional<Value> parsed = m_rules.parse(text);
        if (!parsed) {
            setInvalid(!text.isEmpty(), changed);
            return;
        }
        setInvalid(false, changed);
        apply(*parsed);
    }

    void apply(Value parsed)
    {
        // A NaN never equals itself, so it counts as a change.
        if (parsed == m_value) {
            return;
        }
        m_value = parsed;
        m_set(parsed);
    }

    void setInvalid(bool invalid, bool forceNotify = false)
    {
        const bool changed = invalid != m_invalid;
        m_invalid = invalid;
        if ((changed || forceNotify) && onChange) {
            onChange();
        }
    }

    Rules m_rules;
    std::function<Value()> m_get;
    std::function<void(Value)> m_set;
    Value m_value;
    QString m_draft;
    bool m_invalid = false;
};

} // namespace tambrel
