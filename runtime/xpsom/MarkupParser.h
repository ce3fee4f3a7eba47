#pragma once
// The walk from a parsed document to the typed tree. One parser serves one
// part (a page or a remote dictionary): references in its markup resolve
// relative to that part's name against the part resources it was given.
// Each element kind has one function; their bodies live in the file named
// after the vocabulary they read (PageParse, BrushParse, PathGeometryParse,
// ResourceDictionary).

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "xpsom/GeometryParse.h"
#include "com/Status.h"
#include "xpsom/MarkupReader.h"
#include "xpsom/ResourceDictionary.h"

namespace Brindle::Runtime::Xpsom {

class MarkupParser {
public:
    // `partName` is the part's absolute name as written in the package.
    MarkupParser(std::string partName, IXpsOMPartResources* resources);

    // The markup's large values are given back as the parse goes.
    std::shared_ptr<const FixedPage> Page(MarkupTree& markup);
    DictionaryPtr RemoteDictionary(MarkupTree& markup);

private:
    // Elements.
    Element ParseElement(const MarkupElement* node);
    // Parses the element's children in order, giving back each one's large
    // values.
    void ReadChildren(const ElementReader& element, std::vector<Element>* children);
    Canvas ParseCanvas(const ElementReader& element);
    Path ParsePath(const ElementReader& element);
    Glyphs ParseGlyphs(const ElementReader& element);
    void ParseCommon(const ElementReader& element, ElementCommon* common);

    // Brushes, geometry, transforms, as attributes or property elements.
    BrushPtr BrushProperty(const ElementReader& element, std::string_view property);
    BrushPtr ParseBrush(const MarkupElement* node);
    BrushPtr ParseSolidColorBrush(const ElementReader& element);
    BrushPtr ParseLinearGradientBrush(const ElementReader& element);
    BrushPtr ParseRadialGradientBrush(const ElementReader& element);
    BrushPtr ParseImageBrush(const ElementReader& element);
    BrushPtr ParseVisualBrush(const ElementReader& element);
    // A colour; a ContextColor's profile comes from the part resources.
    Color ColorValue(std::string_view text);
    GeometryPtr GeometryProperty(const ElementReader& element, std::string_view property);
    GeometryPtr ParsePathGeometry(const MarkupElement* node);
    void ParsePathFigure(const MarkupElement* node, PathGeometry* geometry);
    std::optional<Matrix> TransformProperty(const ElementReader& element, std::string_view property);
    void ParseGradientCommon(const ElementReader& element, GradientBrushCommon* brush);
    void ParseTileCommon(const ElementReader& element, TileBrushCommon* brush);
    std::shared_ptr<const ImageSource> ParseImageSource(std::string_view text);

    // Resources.
    void ParseResources(const MarkupElement* property, ResourceDictionary* scope);
    void ParseDictionaryEntries(const ElementReader& dictionary, ResourceDictionary* into);
    const Resource& Lookup(std::string_view key);
    // The key of "{StaticResource key}", or nothing for any other text.
    static std::optional<std::string_view> StaticResourceKey(std::string_view text);

    // Part resources, by the key of their part name.
    std::shared_ptr<const ColorProfile> Profile(std::string_view uri);
    std::shared_ptr<const FontReference> Font(std::string_view uri);
    ComPtr<IXpsOMImageResource> Image(std::string_view uri, std::string* imagePart);
    std::string Resolve(std::string_view reference) const;

    // Runs `read` for one attribute or property; a failure without a place
    // gets this element's.
    template <class Read>
    auto At(const ElementReader& element, std::string_view attribute, Read&& read) -> decltype(read()) {
        try {
            return read();
        } catch (const Failure& failure) {
            if (failure.Where().InMarkup()) throw;
            Fail(failure.Code(), failure.Reason(), element.PlaceOf(attribute));
        }
    }
    // The attribute's value parsed by `parse`, or nothing when absent.
    template <class Parse>
    auto Optional(const ElementReader& element, std::string_view attribute, Parse&& parse)
        -> std::optional<decltype(parse(std::string_view()))> {
        const std::optional<std::string_view> text = element.Attribute(attribute);
        if (!text) return std::nullopt;
        return At(element, attribute, [&] { return parse(*text); });
    }
    // The attribute's value parsed by `parse`; when the element lacks it,
    // a failure with `missing` as its reason.
    template <class Parse>
    auto Required(const ElementReader& element, std::string_view attribute, const char* missing, Parse&& parse)
        -> decltype(parse(std::string_view())) {
        return At(element, attribute, [&] {
            const std::optional<std::string_view> text = element.Attribute(attribute);
            if (!text) Fail(XPS_E_INVALID_MARKUP, missing);
            return parse(*text);
        });
    }

    std::string partName;
    MarkupTree* markupTree = nullptr;
    // The points this part's geometry may still hold (the job's memory
    // budget), counted as they are read.
    PointAllowance points;
    std::unordered_map<std::string, std::pair<std::string, ComPtr<IXpsOMFontResource>>> fonts;
    std::unordered_map<std::string, std::pair<std::string, ComPtr<IXpsOMImageResource>>> images;
    std::unordered_map<std::string, std::pair<std::string, ComPtr<IXpsOMColorProfileResource>>> profiles;
    std::unordered_map<std::string, std::pair<std::string, ComPtr<IXpsOMRemoteDictionaryResource>>> dictionaries;
    // Parsed once per part, shared by every use.
    std::unordered_map<std::string, std::shared_ptr<const ColorProfile>> profileCache;
    std::unordered_map<std::string, std::shared_ptr<const FontReference>> fontCache;
    std::unordered_map<std::string, std::shared_ptr<const ImageSource>> imageCache;
    // Solid brushes given as attributes, by their text: a brush is never
    // changed once made, so every element that writes the same colour can
    // share one.
    std::unordered_map<std::string, BrushPtr> colorCache;
    // Innermost last; a dictionary being read is in scope for its own later
    // entries.
    std::vector<const ResourceDictionary*> scopes;
    // The deepest chain of the resources the entry being parsed names.
    int namedChain = 0;
};

}  // namespace Brindle::Runtime::Xpsom
