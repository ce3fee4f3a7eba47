/*
 * Hands out the parts of an XPS job one per GetXpsPart call, walking sequence, documents and pages
 * as a small state machine over the shared Package. ServeSequence reads the sequence markup and
 * stores the document names. Each ServeDocument stores that document's page names and resets the
 * page index. ServePage serves one page, and after the last page control drops back to the next
 * document. Each part's print ticket is found through its relationships, and each page's related
 * parts are cached by part entry so that a repeated page is not searched again. The first failure
 * is latched and returned from every later call.
 */
#include "pipeline/DocumentProvider.h"

#include <string>
#include <unordered_map>
#include <vector>

#include "com/RuntimeObject.h"
#include "pipeline/Markup.h"
#include "pipeline/PackageErrors.h"
#include "pipeline/PageResources.h"
#include "opc/PartName.h"
#include "pipeline/Parts.h"
#include "xml/XmlParse.h"

namespace Brindle::Runtime::Pipeline {
namespace {

class DocumentProvider final : public RuntimeObject<IXpsDocumentProvider> {
public:
    explicit DocumentProvider(std::shared_ptr<Package> package) : package(std::move(package)) {}

    // After the Done stage the call succeeds with a null part, which marks the end of the job.
    HRESULT GetXpsPart(IUnknown** part) override {
        if (!part) return E_POINTER;
        *part = nullptr;
        if (FAILED(failure)) return failure;
        ComPtr<IUnknown> next;
        const HRESULT status = NextPart(next);
        // A failure from any stage is kept, so the walk never resumes halfway through.
        if (FAILED(status)) return failure = status;
        *part = next.Detach();
        return S_OK;
    }

private:
    enum class Stage { Sequence, Documents, Pages, Done };

    // The loop repeats only when a stage runs out and moves on: a break leaves the switch, not the
    // loop, so the new stage is dispatched at once. With two documents of one page each, the calls
    // yield the sequence, document 1, its page, document 2, its page, then success with no part.
    HRESULT NextPart(ComPtr<IUnknown>& next) {
        for (;;) {
            switch (stage) {
            case Stage::Sequence:
                return ServeSequence(next);
            case Stage::Documents:
                if (documentIndex >= documents.size()) {
                    stage = Stage::Done;
                    break;
                }
                // The index advances before serving, so a failing document is not served again;
                // the latch stops the walk in any case.
                return ServeDocument(documents[documentIndex++], next);
            case Stage::Pages:
                if (pageIndex >= pages.size()) {
                    // The stage goes back to Documents rather than to Done, so the next document's
                    // part follows the previous document's last page.
                    stage = Stage::Documents;
                    break;
                }
                return ServePage(pages[pageIndex++], next);
            case Stage::Done:
                return S_OK;
            }
        }
    }

    HRESULT ServeSequence(ComPtr<IUnknown>& next) {
        std::vector<Relationship> relationships;
        if (HRESULT status = package->ReadRelationships("/", &relationships); FAILED(status)) return status;
        std::string target;
        for (const Relationship& relationship : relationships)
            if (IsRelationshipType(relationship.type, "fixedrepresentation") && !relationship.target.empty()) {
                target = relationship.target;
                break;
            }
        if (target.empty())
            return package->Fail(XPS_E_MISSING_DOCUMENTSEQUENCE_RELATIONSHIP,
                                 "the package has no fixed-document sequence (no fixedrepresentation relationship)");
        const PartEntry* sequence = package->Find(target);
        if (!sequence)
            return package->Fail(XPS_E_MISSING_RELATIONSHIP_TARGET,
                                 "the package's fixed-document sequence " + target + " is missing");
        if (const HRESULT status = RequireContentType(*sequence); FAILED(status)) return status;

        std::vector<std::string> references;
        if (HRESULT status = ReadReferences(*sequence, "FixedDocumentSequence", "DocumentReference", &references);
            FAILED(status))
            return status;
        // The names are stored before the sequence part is made, so they are ready when the
        // Documents stage starts.
        documents = std::move(references);
        const PartEntry* ticket = nullptr;
        if (HRESULT status = FindTicket(*sequence, &ticket, nullptr); FAILED(status)) return status;
        next = MakeSequencePart(package, *sequence, ticket);
        // The stage moves on even if the part could not be made. GetXpsPart latches the
        // out-of-memory status, so the next stage is never reached.
        stage = Stage::Documents;
        return next ? S_OK : E_OUTOFMEMORY;
    }

    HRESULT ServeDocument(const std::string& name, ComPtr<IUnknown>& next) {
        const PartEntry* document = package->Find(name);
        if (!document)
            return package->Fail(XPS_E_MISSING_REFERRED_DOCUMENT,
                                 "the fixed document " + name + " that the sequence names is missing");
        if (const HRESULT status = RequireContentType(*document); FAILED(status)) return status;
        std::vector<std::string> references;
        if (HRESULT status = ReadReferences(*document, "FixedDocument", "PageContent", &references); FAILED(status))
            return status;
        // Each document replaces the page list of the one before it and starts at its first page.
        pages = std::move(references);
        pageIndex = 0;
        const PartEntry* ticket = nullptr;
        if (HRESULT status = FindTicket(*document, &ticket, nullptr); FAILED(status)) return status;
        next = MakeDocumentPart(package, *document, ticket);
        stage = Stage::Pages;
        return next ? S_OK : E_OUTOFMEMORY;
    }

    HRESULT ServePage(const std::string& name, ComPtr<IUnknown>& next) {
        const PartEntry* page = package->Find(name);
        if (!page)
            return package->Fail(XPS_E_MISSING_REFERRED_PAGE,
                                 "the fixed page " + name + " that its document names is missing");
        if (const HRESULT status = RequireContentType(*page); FAILED(status)) return status;
        const PartEntry* ticket = nullptr;
        std::vector<Relationship> relationships;
        // The page's relationships are kept here so that the related-part search reuses them
        // instead of reading the rels part a second time.
        if (HRESULT status = FindTicket(*page, &ticket, &relationships); FAILED(status)) return status;
        // A page that the documents name again is not read again: its
        // markup may be megabytes, and a job may name it thousands of times.
        std::vector<RelatedPart> related;
        // The cache is keyed by the PartEntry's address, which Find returns for every spelling
        // that shares the part's key. So "/P/1.fpage" and "/p/1.fpage" hit one entry.
        if (const auto known = relatedOfPage.find(page); known != relatedOfPage.end()) {
            // The list is copied, since the cache keeps its own and the page part takes one of its
            // own.
            related = known->second;
        } else {
            if (HRESULT status = FindRelatedParts(*package, *page, relationships, &related); FAILED(status))
                return status;
            relatedOfPage.emplace(page, related);
        }
        next = MakePagePart(package, *page, ticket, std::move(related));
        return next ? S_OK : E_OUTOFMEMORY;
    }

    // Every part of a package has a content type (from an Override or its
    // extension's Default); one without is not a part the package declares,
    // and is not served.
    HRESULT RequireContentType(const PartEntry& part) {
        // ContentType gives empty text when neither an Override nor a Default matches the part.
        if (!package->ContentType(part).empty()) return S_OK;
        return package->Fail(OPC_E_UNEXPECTED_CONTENT_TYPE,
                             "the part " + part.name + " has no content type in [Content_Types].xml");
    }

    // The absolute names of the parts that the children `child` of the root
    // `root` name in their Source attribute.
    HRESULT ReadReferences(const PartEntry& part, const char* root, const char* child, std::vector<std::string>* names) {
        std::string bytes;
        if (HRESULT status = package->ReadWhole(part, &bytes); FAILED(status)) return status;
        Xml::DocumentPtr document;
        // The parse status is kept only for its reason text; the check below goes by whether a
        // root element exists.
        const Status parsed = Xml::ParseDocument(bytes, &document);
        const xmlNode* top = document ? xmlDocGetRootElement(document.get()) : nullptr;
        if (!top)
            return package->Fail(XPS_E_INVALID_MARKUP,
                                 "the markup of " + part.name + " is not well-formed: " + parsed.Reason());
        if (!IsElement(top, root))
            return package->Fail(XPS_E_INVALID_MARKUP, part.name + " is no " + root + " but a " +
                                                           reinterpret_cast<const char*>(top->name));
        // Only direct children of the root are read, in document order, and that order sets the
        // order in which documents or pages are served.
        for (const xmlNode* node = top->children; node; node = node->next) {
            if (!IsElement(node, child)) continue;
            const auto source = Attribute(node, "Source");
            // A missing Source and a reference that leaves the package both resolve to empty text,
            // and either fails the whole part.
            const std::string resolved = source ? Opc::ResolveReference(part.name, *source) : std::string();
            if (resolved.empty())
                return package->Fail(XPS_E_INVALID_MARKUP, "a " + std::string(child) + " of " + part.name +
                                                               " names no part of the package");
            names->push_back(resolved);
        }
        return S_OK;
    }

    // The part's own ticket, through the first print-ticket relationship.
    HRESULT FindTicket(const PartEntry& part, const PartEntry** ticket, std::vector<Relationship>* relationships) {
        std::vector<Relationship> own;
        // When the caller does not want the relationships, they are read into a local list and
        // dropped.
        if (!relationships) relationships = &own;
        if (HRESULT status = package->ReadRelationships(part.name, relationships); FAILED(status)) return status;
        *ticket = nullptr;
        for (const Relationship& relationship : *relationships) {
            if (!IsRelationshipType(relationship.type, "printticket")) continue;
            *ticket = package->Find(relationship.target);
            if (!*ticket)
                return package->Fail(XPS_E_MISSING_RELATIONSHIP_TARGET,
                                     "the print ticket " + relationship.target + " of " + part.name + " is missing");
            // Only the first print-ticket relationship is followed, and the ticket it finds must
            // also have a content type.
            return RequireContentType(**ticket);
        }
        return S_OK;
    }

    std::shared_ptr<Package> package;
    HRESULT failure = S_OK;
    Stage stage = Stage::Sequence;
    std::vector<std::string> documents;
    std::size_t documentIndex = 0;
    std::vector<std::string> pages;
    std::size_t pageIndex = 0;
    // The related parts of each page served so far, by its part.
    std::unordered_map<const PartEntry*, std::vector<RelatedPart>> relatedOfPage;
};

}  // namespace

HRESULT CreateDocumentProvider(std::shared_ptr<Package> package, IXpsDocumentProvider** provider) {
    if (!provider) return E_POINTER;
    *provider = MakeRuntimeObject<DocumentProvider>(std::move(package)).Detach();
    return *provider ? S_OK : E_OUTOFMEMORY;
}

}  // namespace Brindle::Runtime::Pipeline
