/*
 * Turns a pipeline fixed page into an XPS object-model page. BuildPage copies the page markup into
 * a memory stream, makes its part name and has CollectPageResources gather the page's resources
 * before the factory parses the markup. CollectPageResources walks the page's related parts. It
 * imports fonts, images and colour profiles at once and remote dictionaries after the walk. Each
 * import copies the part's stream with CopyPartToMemoryStream and names it with GetPartName.
 * Nothing is cached, so a resource shared by two pages is copied and imported twice.
 */
#include "page/XpsPageBuilder.h"

#include <string>
#include <string_view>
#include <vector>

#include "host/ComError.h"
#include "host/Text.h"
#include "page/PageEvents.h"
#include "page/PartStreams.h"
#include "platform/Owners.h"

namespace Brindle {

using namespace PageEvents;

namespace {

// One supported image content type, the object-model image type it maps to and the event traced
// when it matches.
struct ImageKind {
    std::u16string_view contentType;
    XPS_IMAGE_TYPE imageType;
    Event event;
};
// ImportImage compares these in order, ignoring ASCII case, and the first match wins. For example,
// "IMAGE/PNG" matches the second row, giving XPS_IMAGE_TYPE_PNG and tracing PngImage. A match is
// recognised by imageType differing from XPS_IMAGE_TYPE{}, so a row whose type equals that value
// would read as unsupported.
constexpr ImageKind imageKinds[] = {
    {u"image/jpeg", XPS_IMAGE_TYPE_JPEG, JpegImage},
    {u"image/png", XPS_IMAGE_TYPE_PNG, PngImage},
    {u"image/vnd.ms-photo", XPS_IMAGE_TYPE_WDP, WdpImage},
    {u"image/tiff", XPS_IMAGE_TYPE_TIFF, TiffImage},
};

// The embedding kind for the pipeline's font options and rights.
XPS_FONT_EMBEDDING ChooseFontEmbedding(std::int32_t fontOptions, std::int32_t restriction) {
    if (fontOptions == Font_Normal) return XPS_FONT_EMBEDDING_NORMAL;
    if (fontOptions == Font_Obfusticate &&
        (restriction & (Xps_Restricted_Font_NoEmbedding | Xps_Restricted_Font_PreviewPrint)) != 0)
        return XPS_FONT_EMBEDDING_RESTRICTED;
    return XPS_FONT_EMBEDDING_OBFUSCATED;
}

}  // namespace

ComPtr<IXpsOMPage> XpsPageBuilder::BuildPage(IFixedPage* page, IXpsOMObjectFactory* factory,
                                             IOpcFactory* opcFactory) {
    Trace(BuildPageEntered);
    // The markup is copied before any resource, so that the diagnostic copy
    // ends with the page's last resource.
    const ComPtr<IStream> markup = CopyPartToMemoryStream(page);
    const ComPtr<IOpcPartUri> partName = GetPartName(page, opcFactory);
    const ComPtr<IXpsOMPartResources> resources = CollectPageResources(page, factory, opcFactory);
    ComPtr<IXpsOMPage> built;
    // The markup is parsed against the finished resource collection, so CollectPageResources must
    // have run first.
    ThrowIfFailed(factory->CreatePageFromStream(markup.Get(), partName.Get(), resources.Get(), FALSE, &built),
                  PageCreated);
    Trace(BuildPageDone);
    return built;
}

ComPtr<IXpsOMPartResources> XpsPageBuilder::CollectPageResources(IFixedPage* page, IXpsOMObjectFactory* factory,
                                                                 IOpcFactory* opcFactory) {
    Trace(CollectResourcesEntered);
    ComPtr<IXpsOMPartResources> resources;
    // Appending to the four collections fetched from this object is what fills the resources
    // handed to the page.
    ThrowIfFailed(RequireObject(factory->CreatePartResources(&resources), resources), PartResources);
    ComPtr<IXpsOMFontResourceCollection> fonts;
    ThrowIfFailed(resources->GetFontResources(&fonts), FontCollection);
    ComPtr<IXpsOMImageResourceCollection> images;
    ThrowIfFailed(resources->GetImageResources(&images), ImageCollection);
    ComPtr<IXpsOMColorProfileResourceCollection> colorProfiles;
    ThrowIfFailed(resources->GetColorProfileResources(&colorProfiles), ColorProfileCollection);
    ComPtr<IXpsOMRemoteDictionaryResourceCollection> dictionaries;
    ThrowIfFailed(resources->GetRemoteDictionaryResources(&dictionaries), RemoteDictionaryCollection);

    ComPtr<IXpsPartIterator> related;
    ThrowIfFailed(RequireObject(page->GetXpsPartIterator(&related), related), PartIterator);
    // A dictionary may refer to any font, image or profile of the page, so
    // dictionaries are read only once all of those are in place.
    std::vector<ComPtr<IPartResourceDictionary>> deferred;
    // A part is tested as a font, then an image, then a colour profile, then a dictionary. One
    // that answers to more than one of these goes only to the first. One that answers to none is
    // skipped.
    while (!related->IsDone()) {
        ComPtr<IUnknown> part;
        ThrowIfFailed(related->Current(nullptr, &part), CurrentPart);
        ComPtr<IPartFont> font;
        ComPtr<IPartImage> image;
        ComPtr<IPartColorProfile> colorProfile;
        ComPtr<IPartResourceDictionary> dictionary;
        if (SUCCEEDED(part.As(font))) {
            ThrowIfFailed(fonts->Append(ImportFont(font.Get(), factory, opcFactory).Get()), FontAppended);
        } else if (SUCCEEDED(part.As(image))) {
            ThrowIfFailed(images->Append(ImportImage(image.Get(), factory, opcFactory).Get()), ImageAppended);
        } else if (SUCCEEDED(part.As(colorProfile))) {
            ThrowIfFailed(colorProfiles->Append(ImportColorProfile(colorProfile.Get(), factory, opcFactory).Get()),
                          ColorProfileAppended);
        } else if (SUCCEEDED(part.As(dictionary))) {
            deferred.push_back(std::move(dictionary));
        }
        related->Next();
    }
    // Each dictionary receives the page's resources, now holding every font, image and profile.
    // Dictionaries keep the iterator's order among themselves.
    for (const ComPtr<IPartResourceDictionary>& dictionary : deferred) {
        ThrowIfFailed(
            dictionaries->Append(
                ImportRemoteDictionary(dictionary.Get(), factory, opcFactory, resources.Get()).Get()),
            RemoteDictionaryAppended);
    }
    Trace(CollectResourcesDone);
    return resources;
}

// The imported font's content is copied into memory; its embedding is chosen from the part's
// options and, where the part offers IPartFont2, its rights.
ComPtr<IXpsOMFontResource> XpsPageBuilder::ImportFont(IPartFont* font, IXpsOMObjectFactory* factory,
                                                      IOpcFactory* opcFactory) {
    const ComPtr<IStream> content = CopyPartToMemoryStream(font);
    const ComPtr<IOpcPartUri> partName = GetPartName(font, opcFactory);

    // Rights that cannot be read count as none: installable.
    EXpsFontRestriction restriction = Xps_Restricted_Font_Installable;
    ComPtr<IPartFont2> font2;
    // The status of GetFontRestriction is not checked, so the Installable default stands only if a
    // failing call leaves restriction untouched.
    if (SUCCEEDED(ComPtr<IPartFont>(font).As(font2))) font2->GetFontRestriction(&restriction);

    EXpsFontOptions options = Font_Normal;
    const HRESULT propertiesStatus = font->GetFontProperties(nullptr, &options);
    if (FAILED(propertiesStatus)) {
        Trace(FontPropertiesFailed, propertiesStatus);
        // Options that cannot be read count as a plain font.
        options = Font_Normal;
    }
    const XPS_FONT_EMBEDDING embedding = ChooseFontEmbedding(options, restriction);

    ComPtr<IXpsOMFontResource> resource;
    const HRESULT status = factory->CreateFontResource(content.Get(), embedding, partName.Get(), FALSE, &resource);
    // Both events are sent before the status is checked, so a failed creation still shows which
    // embedding was tried.
    Trace(FontResource, status);
    Trace(FontEmbedding, static_cast<std::int32_t>(embedding));
    ThrowIfFailedTracingFailure(status, FontResourceFailed);
    return resource;
}

// The content type read from the part picks the image type; a type outside imageKinds stops the
// import with E_INVALIDARG after tracing ImageTypeNotSupported.
ComPtr<IXpsOMImageResource> XpsPageBuilder::ImportImage(IPartImage* image, IXpsOMObjectFactory* factory,
                                                        IOpcFactory* opcFactory) {
    const ComPtr<IStream> content = CopyPartToMemoryStream(image);
    const ComPtr<IOpcPartUri> partName = GetPartName(image, opcFactory);

    BstrOwner contentType;
    ThrowIfFailed(image->GetImageProperties(contentType.Receive()), ImageProperties);
    // Narrowed to 8-bit text because ImageContentType is an Ansi event; the temporary string lives
    // until the end of this statement, past the send.
    Trace(ImageContentType, Narrow(View(contentType.Get())).c_str());

    XPS_IMAGE_TYPE imageType{};
    for (const ImageKind& kind : imageKinds) {
        if (EqualsIgnoringAsciiCase(View(contentType.Get()), kind.contentType)) {
            imageType = kind.imageType;
            Trace(kind.event);
            break;
        }
    }
    // Reached with the default value only when no row matched.
    if (imageType == XPS_IMAGE_TYPE{}) {
        Trace(ImageTypeNotSupported);
        ThrowStatus(E_INVALIDARG);
    }

    ComPtr<IXpsOMImageResource> resource;
    ThrowIfFailed(factory->CreateImageResource(content.Get(), imageType, partName.Get(), &resource), ImageResource);
    return resource;
}

ComPtr<IXpsOMColorProfileResource> XpsPageBuilder::ImportColorProfile(IPartColorProfile* profile,
                                                                      IXpsOMObjectFactory* factory,
                                                                      IOpcFactory* opcFactory) {
    const ComPtr<IStream> content = CopyPartToMemoryStream(profile);
    const ComPtr<IOpcPartUri> partName = GetPartName(profile, opcFactory);
    ComPtr<IXpsOMColorProfileResource> resource;
    ThrowIfFailedTracingFailure(factory->CreateColorProfileResource(content.Get(), partName.Get(), &resource),
                                ColorProfileResourceFailed);
    return resource;
}

// The dictionary is created with the page's resources.
ComPtr<IXpsOMRemoteDictionaryResource> XpsPageBuilder::ImportRemoteDictionary(IPartResourceDictionary* dictionary,
                                                                               IXpsOMObjectFactory* factory,
                                                                               IOpcFactory* opcFactory,
                                                                               IXpsOMPartResources* resources) {
    const ComPtr<IStream> content = CopyPartToMemoryStream(dictionary);
    const ComPtr<IOpcPartUri> partName = GetPartName(dictionary, opcFactory);
    ComPtr<IXpsOMRemoteDictionaryResource> resource;
    ThrowIfFailedTracingFailure(
        factory->CreateRemoteDictionaryResourceFromStream(content.Get(), partName.Get(), resources, &resource),
        RemoteDictionaryResourceFailed);
    return resource;
}

ComPtr<IOpcPartUri> XpsPageBuilder::GetPartName(IPartBase* part, IOpcFactory* opcFactory) {
    BstrOwner uri;
    const HRESULT status = part->GetUri(uri.Receive());
    // The status and the text are both traced before the throw, so a failed read still leaves its
    // status and a "NULL" text in the trace.
    Trace(PartUri, status);
    // A URI that could not be read is traced as "NULL", as every missing
    // text is.
    Trace(PartUriText, static_cast<const char16_t*>(uri.Get()));
    ThrowIfFailedTracingFailure(status, PartUriFailed);
    ComPtr<IOpcPartUri> partName;
    // The URI text read above becomes the part name under which the factory files the markup or
    // resource.
    ThrowIfFailedTracingFailure(opcFactory->CreatePartUri(uri.Get(), &partName), PartNameFailed);
    return partName;
}

}  // namespace Brindle
