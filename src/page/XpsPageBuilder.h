#pragma once
// Turns a fixed page of the pipeline, with the resource parts related to
// it, into an XPS object-model page. Nothing is kept between pages: every
// resource is copied and imported anew for each page that uses it.

#include "platform/ComPtr.h"
#include "platform/Pipeline.h"
#include "platform/XpsDocumentApi.h"

namespace Brindle {

// Each operation returns one new reference, owned by the caller, or throws
// the failing status.
class XpsPageBuilder {
public:
    XpsPageBuilder() = delete;

    static ComPtr<IXpsOMPage> BuildPage(IFixedPage* page, IXpsOMObjectFactory* factory, IOpcFactory* opcFactory);

    static ComPtr<IXpsOMPartResources> CollectPageResources(IFixedPage* page, IXpsOMObjectFactory* factory,
                                                             IOpcFactory* opcFactory);
    static ComPtr<IXpsOMFontResource> ImportFont(IPartFont* font, IXpsOMObjectFactory* factory,
                                                 IOpcFactory* opcFactory);
    static ComPtr<IXpsOMImageResource> ImportImage(IPartImage* image, IXpsOMObjectFactory* factory,
                                                   IOpcFactory* opcFactory);
    static ComPtr<IXpsOMColorProfileResource> ImportColorProfile(IPartColorProfile* profile,
                                                                 IXpsOMObjectFactory* factory,
                                                                 IOpcFactory* opcFactory);
    static ComPtr<IXpsOMRemoteDictionaryResource> ImportRemoteDictionary(IPartResourceDictionary* dictionary,
                                                                         IXpsOMObjectFactory* factory,
                                                                         IOpcFactory* opcFactory,
                                                                         IXpsOMPartResources* resources);
    static ComPtr<IOpcPartUri> GetPartName(IPartBase* part, IOpcFactory* opcFactory);
};

}  // namespace Brindle
