/*
 * Reads a printer's capabilities and default ticket into Capabilities, which indexes top-level
 * features and integer parameter definitions by namespace and local name. It also merges a delta
 * ticket over a base ticket. MergeAndValidate reads both tickets and lets each delta setting
 * replace the base's setting of the same kind and name, or join the ticket. It then drops
 * described settings whose level the scope excludes and hands the rest to Validator. Validator
 * corrects options and integer values against the Capabilities and records whether it changed
 * anything, which picks the result's status. Lookups return pointers into the loaded documents
 * that hold until the next Load.
 */
#include "printticket/TicketEngine.h"

#include <climits>
#include <string_view>
#include <unordered_map>

#include "com/Text.h"

namespace Brindle::Runtime::PrintTicket {
namespace {

// Names compare by namespace and local name together, so the map keys carry both.
std::pair<std::string, std::string> Key(const QName& name) { return {name.uri, name.local}; }

std::string Where(const Element& element) { return "line " + std::to_string(element.line) + ": "; }

// The settings a ticket or capabilities document holds at its top level.
bool IsSetting(const Element& element) {
    return element.Is("Feature") || element.Is("ParameterInit") || element.Is("Property");
}

// A document of the expected root whose top-level settings all have names.
Status CheckDocument(const Document& document, const char* rootLocal) {
    if (!document.root.Is(rootLocal))
        return Status(E_INVALIDARG, Where(document.root) + "the root element is " + DisplayName(document.root.name) +
                                        ", not psf:" + rootLocal);
    // Only the root's direct children are checked; ParameterDef counts too, since Load indexes
    // definitions by their name.
    for (const Element& child : document.root.children)
        if ((IsSetting(child) || child.Is("ParameterDef")) && child.NameAttribute().empty())
            return Status(E_INVALIDARG, Where(child) + DisplayName(child.name) + " has no name");
    return S_OK;
}

// A document read and checked to have the expected root; the failure's
// reason, when it is not.
Status ReadCheckedDocument(const std::string& text, const char* rootLocal, Document* document) {
    // A read failure returns before the root is checked.
    BRINDLE_RETURN_IF_FAILED(ReadDocument(text, document));
    return CheckDocument(*document, rootLocal);
}

bool SameValue(const Element& a, const Element& b) {
    const Element* valueA = a.FirstChild("Value");
    const Element* valueB = b.FirstChild("Value");
    // With a Value on both sides, a QName value equals only another QName value with the same
    // resolved name. Plain text compares after trimming, so " 600 " equals "600" but "600.0" does
    // not.
    if (valueA && valueB) {
        if (valueA->textIsQName || valueB->textIsQName)
            return valueA->textIsQName && valueB->textIsQName && valueA->qualifiedText == valueB->qualifiedText;
        return Runtime::Text::Trim(valueA->text) == Runtime::Text::Trim(valueB->text);
    }
    // With a Value on neither side, the two are equal only when both refer to the same parameter
    // by name; a Value on one side and a reference on the other never agree.
    const Element* referenceA = a.FirstChild("ParameterRef");
    const Element* referenceB = b.FirstChild("ParameterRef");
    return !valueA && !valueB && referenceA && referenceB && referenceA->NameAttribute() == referenceB->NameAttribute();
}

// A ticket option made from a capabilities option: its name and scored
// properties, without the descriptive properties and constraints.
Element TicketOptionFrom(const Element& capabilityOption) {
    Element option;
    option.name = Framework("Option");
    option.line = capabilityOption.line;
    // An unnamed capabilities option yields an unnamed ticket option, identified only by its
    // scored properties.
    if (const QName name = capabilityOption.NameAttribute(); !name.empty()) option.SetNameAttribute(name);
    for (const Element& child : capabilityOption.children)
        if (child.Is("ScoredProperty")) option.children.push_back(child);
    return option;
}

enum class Level { Job, Document, Page, Any };

// Case-sensitive prefix test on the local name: PageMediaSize is Page, JobCopiesAllDocuments is
// Job, and any other name is Any.
Level LevelOf(const QName& name) {
    const auto startsWith = [&](const char* prefix) { return name.local.rfind(prefix, 0) == 0; };
    if (startsWith("Job")) return Level::Job;
    if (startsWith("Document")) return Level::Document;
    if (startsWith("Page")) return Level::Page;
    return Level::Any;
}

// A document-scope merge, for example, drops JobCopiesAllDocuments but keeps DocumentX and
// PageMediaSize; page and unprefixed settings stay at every scope.
bool KeptAt(Level level, EPrintTicketScope scope) {
    switch (level) {
    case Level::Job: return scope == kPTJobScope;
    case Level::Document: return scope == kPTJobScope || scope == kPTDocumentScope;
    default: return true;
    }
}

// Corrects settings in place, one Feature or ParameterInit per call; conflict stays set once any
// call has changed something, so one Validator serves one merge.
class Validator {
public:
    explicit Validator(const Capabilities& capabilities) : capabilities(capabilities) {}

    bool conflict = false;

    // An offered option is completed with the printer's scored properties. An option that is not
    // offered is replaced by the feature's default option, and a feature with no Option gets that
    // default appended. Without a default option, an unmatched option stays as it is and no
    // conflict is recorded.
    void Feature(Element& feature) {
        const Element* described = capabilities.Feature(feature.NameAttribute());
        if (!described) return;  // a setting the printer does not describe is passed on as it is
        bool anyOption = false;
        for (Element& child : feature.children) {
            if (!child.Is("Option")) continue;
            anyOption = true;
            if (const Element* offered = MatchOption(*described, child)) {
                Complete(child, *offered);
            } else if (const Element* fallback = capabilities.DefaultOption(feature.NameAttribute())) {
                child = TicketOptionFrom(*fallback);
                conflict = true;
            }
        }
        if (!anyOption) {
            if (const Element* fallback = capabilities.DefaultOption(feature.NameAttribute())) {
                feature.children.push_back(TicketOptionFrom(*fallback));
                conflict = true;
            }
        }
    }

    // Only parameters the capabilities define as integers have a range; others pass untouched. The
    // last Value child is the one read. With MinValue 1 and MaxValue 999, "1200" becomes 999 with
    // a conflict, while " 12.5 " reads as 13, lies in range and is only rewritten. A missing or
    // unreadable value takes the default, or is left alone without one.
    void Parameter(Element& init) {
        const ParameterRange* range = capabilities.Parameter(init.NameAttribute());
        if (!range) return;
        Element* value = nullptr;
        for (Element& child : init.children)
            if (child.Is("Value")) value = &child;
        std::optional<long long> number = value ? ParseInteger(value->text) : std::nullopt;
        long long chosen;
        if (!number) {
            if (!range->defaultValue) return;
            chosen = *range->defaultValue;
        } else {
            chosen = *number;
            if (range->minimum && chosen < *range->minimum) chosen = *range->minimum;
            if (range->maximum && chosen > *range->maximum) chosen = *range->maximum;
            // Equal only when no bound moved the number read.
            if (chosen == *number) {
                // A fraction was rounded, or a sign or blanks written: the
                // ticket says the integer that was read.
                value->text = std::to_string(chosen);
                return;
            }
        }
        // Reaching here means the value was clamped or the default was substituted.
        conflict = true;
        // A ParameterInit without a Value gets one typed as the schema's integer; the pointer to
        // the back element stays valid because nothing more is pushed.
        if (!value) {
            Element made;
            made.name = Framework("Value");
            made.line = init.line;
            made.attributes.push_back(Attribute{{instanceUri, "type"}, {}, true, {schemaUri, "integer"}});
            init.children.push_back(std::move(made));
            value = &init.children.back();
        }
        value->text = std::to_string(chosen);
        value->textIsQName = false;
    }

private:
    // Gives the option the scored properties the printer gives it; a value
    // that disagrees with the printer's own is the printer's.
    void Complete(Element& option, const Element& offered) {
        // Properties the ticket option lacks are added and disagreeing ones replaced; properties
        // the printer does not list for this option stay untouched.
        for (const Element& property : offered.children) {
            if (!property.Is("ScoredProperty")) continue;
            Element* present = option.FindChild("ScoredProperty", property.NameAttribute());
            if (!present) {
                option.children.push_back(property);
            } else if (!SameValue(*present, property)) {
                *present = property;
                conflict = true;
            }
        }
    }

    // Held by reference: the Capabilities must outlive the Validator.
    const Capabilities& capabilities;
};

}  // namespace

// "-12.5" reads the sign and a magnitude of 12, and its first decimal 5 rounds it to 13, giving
// -13. "12." gives 12 and ".5" gives 1. "1e3" stops at e, short of the end, and "-" has no digit,
// so both give nullopt.
std::optional<long long> ParseInteger(const std::string& text) {
    const std::string_view trimmed = Runtime::Text::Trim(text);
    std::size_t at = 0;
    bool negative = false;
    if (at < trimmed.size() && (trimmed[at] == '+' || trimmed[at] == '-')) negative = trimmed[at++] == '-';
    const auto isDigit = [&](std::size_t i) { return i < trimmed.size() && trimmed[i] >= '0' && trimmed[i] <= '9'; };
    // The magnitude saturates: a number past the range of any parameter is
    // then clamped like any other too large a number.
    constexpr unsigned long long limit = static_cast<unsigned long long>(LLONG_MAX);
    unsigned long long magnitude = 0;
    bool anyDigit = false;
    for (; isDigit(at); ++at) {
        anyDigit = true;
        const unsigned digit = static_cast<unsigned>(trimmed[at] - '0');
        // magnitude * 10 + digit exceeds limit exactly when magnitude > (limit - digit) / 10, so
        // the value sticks at LLONG_MAX instead of wrapping.
        magnitude = magnitude > (limit - digit) / 10 ? limit : magnitude * 10 + digit;
    }
    if (at < trimmed.size() && trimmed[at] == '.') {
        ++at;
        // Halves away from zero: only the first decimal decides.
        if (isDigit(at) && trimmed[at] >= '5' && magnitude < limit) ++magnitude;
        for (; isDigit(at); ++at) anyDigit = true;
    }
    if (!anyDigit || at != trimmed.size()) return std::nullopt;
    // magnitude never exceeds LLONG_MAX, so both the cast and the negation fit.
    const auto value = static_cast<long long>(magnitude);
    return negative ? -value : value;
}

// Both documents are read and checked before any index is touched; a failure is rewrapped with the
// format code of whichever document was wrong.
Status Capabilities::Load(const std::string& capabilitiesText, const std::string& defaultTicketText) {
    if (const Status read = ReadCheckedDocument(capabilitiesText, "PrintCapabilities", &capabilities); read.Failed())
        return Status(E_PRINTCAPABILITIES_FORMAT, "the printer's capabilities: " + read.Reason());
    if (const Status read = ReadCheckedDocument(defaultTicketText, "PrintTicket", &defaultTicket); read.Failed())
        return Status(E_PRINTTICKET_FORMAT, "the printer's default ticket: " + read.Reason());
    parameters.clear();
    features.clear();
    defaultFeatures.clear();
    // The first of a name serves, as a walk of the children would find it.
    for (std::size_t i = 0; i < capabilities.root.children.size(); ++i)
        if (const Element& child = capabilities.root.children[i]; child.Is("Feature"))
            features.emplace(Key(child.NameAttribute()), i);
    // The default ticket's features are indexed the same way, for DefaultOption.
    for (std::size_t i = 0; i < defaultTicket.root.children.size(); ++i)
        if (const Element& child = defaultTicket.root.children[i]; child.Is("Feature"))
            defaultFeatures.emplace(Key(child.NameAttribute()), i);
    for (const Element& definition : capabilities.root.children) {
        if (!definition.Is("ParameterDef")) continue;
        ParameterRange range;
        // A definition whose DataType value names another type is skipped; one without a DataType
        // property, or without its Value, is treated as an integer.
        if (const Element* type = definition.FindChild("Property", Framework("DataType"));
            type && type->FirstChild("Value") && type->FirstChild("Value")->qualifiedText != QName{schemaUri, "integer"})
            continue;  // only integer parameters are checked
        // A bound that is missing or does not read as an integer is empty, so it does not limit.
        const auto bound = [&](const char* local) -> std::optional<long long> {
            const Element* property = definition.FindChild("Property", Framework(local));
            return property ? ParseInteger(property->ValueText()) : std::nullopt;
        };
        range.minimum = bound("MinValue");
        range.maximum = bound("MaxValue");
        range.defaultValue = bound("DefaultValue");
        // emplace keeps the first definition of a name.
        parameters.emplace(Key(definition.NameAttribute()), range);
    }
    return S_OK;
}

const Element* Capabilities::Feature(const QName& name) const {
    const auto found = features.find(Key(name));
    // The pointer is into the capabilities document's children.
    return found == features.end() ? nullptr : &capabilities.root.children[found->second];
}

const ParameterRange* Capabilities::Parameter(const QName& name) const {
    const auto found = parameters.find(Key(name));
    return found == parameters.end() ? nullptr : &found->second;
}

// Null for a feature the printer does not describe. The default ticket's choice counts only when
// its first Option matches one the capabilities offer; otherwise the described feature's first
// Option is taken.
const Element* Capabilities::DefaultOption(const QName& featureName) const {
    const Element* feature = Feature(featureName);
    if (!feature) return nullptr;
    if (const auto found = defaultFeatures.find(Key(featureName)); found != defaultFeatures.end())
        if (const Element* chosen = &defaultTicket.root.children[found->second])
        if (const Element* option = chosen->FirstChild("Option"))
            if (const Element* offered = MatchOption(*feature, *option)) return offered;
    return feature->FirstChild("Option");
}

const Element* MatchOption(const Element& capabilityFeature, const Element& ticketOption) {
    // A named ticket option matches by name alone, or not at all; its scored properties are not
    // consulted.
    if (const QName name = ticketOption.NameAttribute(); !name.empty())
        return capabilityFeature.FindChild("Option", name);
    bool anyValue = false;
    for (const Element& option : capabilityFeature.children) {
        if (!option.Is("Option")) continue;
        bool agrees = true;
        for (const Element& property : ticketOption.children) {
            if (!property.Is("ScoredProperty")) continue;
            anyValue = true;
            const Element* offered = option.FindChild("ScoredProperty", property.NameAttribute());
            if (!offered || !SameValue(property, *offered)) {
                agrees = false;
                break;
            }
        }
        // anyValue is settled once the first capabilities option has been examined: a ticket
        // option without scored properties matches nothing rather than everything.
        if (!anyValue) return nullptr;
        // The first capabilities option that agrees with every scored property the ticket option
        // lists wins; properties the ticket leaves out do not count.
        if (agrees) return &option;
    }
    return nullptr;
}

MergeResult MergeAndValidate(const Capabilities& capabilities, const std::string& baseText,
                             const std::string& deltaText, EPrintTicketScope scope) {
    MergeResult result;
    Document base;
    Document delta;
    // Running out of memory is no fault of the ticket's, and keeps its status.
    const auto formatStatus = [](const Status& read, HRESULT format) {
        return read.Code() == E_OUTOFMEMORY ? E_OUTOFMEMORY : format;
    };
    // A failing base is reported as E_PRINTTICKET_FORMAT and a failing delta as
    // E_DELTA_PRINTTICKET_FORMAT, each with its reason.
    if (const Status read = ReadCheckedDocument(baseText, "PrintTicket", &base); read.Failed()) {
        result.status = Status(formatStatus(read, E_PRINTTICKET_FORMAT), "the base ticket: " + read.Reason());
        return result;
    }
    if (const Status read = ReadCheckedDocument(deltaText, "PrintTicket", &delta); read.Failed()) {
        result.status = Status(formatStatus(read, E_DELTA_PRINTTICKET_FORMAT), "the delta ticket: " + read.Reason());
        return result;
    }

    // Each setting of the delta replaces the base's setting of the same kind
    // and name, or joins the ticket.
    // The base's settings are indexed by kind and name (the first of each
    // serves), so that the merge takes time in proportion to the tickets.
    Document merged = std::move(base);
    std::unordered_map<std::string, std::size_t> settingAt;
    // Joins the element's namespace, its kind, and the name's namespace and local part, so a
    // Feature and a ParameterInit of one name stay apart.
    const auto settingKey = [](const Element& setting) {
        const QName name = setting.NameAttribute();
        std::string key = setting.name.uri;
        for (const std::string* part : {&setting.name.local, &name.uri, &name.local}) {
            key += '\0';  // XML text holds no NUL
            key += *part;
        }
        return key;
    };
    // A repeated base setting after the first stays where it is, unmerged.
    for (std::size_t i = 0; i < merged.root.children.size(); ++i)
        if (IsSetting(merged.root.children[i])) settingAt.emplace(settingKey(merged.root.children[i]), i);
    for (Element& setting : delta.root.children) {
        if (!IsSetting(setting)) continue;
        // A new key maps to the index the setting is about to take, so a delta setting repeating a
        // name replaces the one appended before it, and the last one wins. Non-setting children of
        // the delta are not carried over.
        const auto [at, added] = settingAt.emplace(settingKey(setting), merged.root.children.size());
        if (added)
            merged.root.children.push_back(std::move(setting));
        else
            merged.root.children[at->second] = std::move(setting);
    }
    // merged now holds elements from the delta, so the delta's prefix declarations follow the
    // base's.
    merged.prefixes.insert(merged.prefixes.end(), delta.prefixes.begin(), delta.prefixes.end());

    // Only the settings of the scope and below stay. Keywords tell their
    // level by their prefix; a private setting is treated the same way when
    // the printer describes it, and kept otherwise.
    std::vector<Element> kept;
    for (Element& setting : merged.root.children) {
        if (IsSetting(setting)) {
            const QName name = setting.NameAttribute();
            // At page scope, for example, an undescribed private JobFoo stays, while the keyword
            // JobCopiesAllDocuments goes.
            const bool described = name.uri == keywordsUri || capabilities.Feature(name) || capabilities.Parameter(name);
            if (described && !KeptAt(LevelOf(name), scope)) continue;
        }
        kept.push_back(std::move(setting));
    }
    merged.root.children = std::move(kept);

    // Validation runs after the scope filter, so only the settings that stay are checked; Property
    // settings pass unchecked.
    Validator validator(capabilities);
    for (Element& setting : merged.root.children) {
        if (setting.Is("Feature")) validator.Feature(setting);
        if (setting.Is("ParameterInit")) validator.Parameter(setting);
    }

    result.status = validator.conflict ? S_PT_CONFLICT_RESOLVED : S_PT_NO_CONFLICT;
    result.ticket = WriteDocument(merged);
    return result;
}

}  // namespace Brindle::Runtime::PrintTicket
