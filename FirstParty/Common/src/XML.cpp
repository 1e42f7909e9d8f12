/*
 * Loads XML from memory blocks, open files or paths, and parses single documents or elements from
 * strings. The file loaders read into a zero-terminated block and pass it to the block loader,
 * which hands the text to parseXMLText. The string parsers work on a padded copy and refuse text
 * nested too deeply before TinyXML sees it. Callers release results with destroy.
 */
#include "AR/Common/XML.h"

#include "AR/Common/FileSystem.h"
#include "AR/Common/InFile.h"
#include "AR/Common/Logger.h"
#include "AR/Common/Path.h"
#include "AR/Common/String.h"
#include "AR/Common/internal/XMLParse.h"

#include <tinyxml.h>

#include <cstdio>
#include <cstring>
#include <new>

namespace AR {
namespace Common {

void reportXMLParseError(const XmlDocument& document) {
    AR_LOG_ERROR("Got XML parsing error! %s, line %d, col %d", document.ErrorDesc(), document.ErrorRow(),
                 document.ErrorCol());
}

namespace {

// A block of count bytes and a terminating 0, or null.
SmartPtr<MemoryBlock> terminatedBlock(uint32_t count) {
    SmartPtr<MemoryBlock> block(MemoryBlock::create(static_cast<size_t>(count) + 1, MEMORY_ALIGNMENT_1));
    if (!block || !block->getData()) return SmartPtr<MemoryBlock>();
    block->getData()[count] = 0;
    return block;
}

}  // namespace

XmlDocument* XML::load(const SmartPtr<MemoryBlock>& block, String* text) {
    if (!block) return nullptr;
    const uint32_t size = block->getSize();
    SmartPtr<MemoryBlock> source = block;
    // The parser needs a terminator. Five bytes holding "<a/>" and its 0 are used as they are; the
    // four bytes without it are copied into a block of five.
    if (size == 0 || block->getData() == nullptr || block->getData()[size - 1] != 0) {
        source = terminatedBlock(size);
        if (!source) return nullptr;
        if (size > 0 && block->getData()) memcpy(source->getData(), block->getData(), size);
    }
    const char* chars = reinterpret_cast<const char*>(source->getData());
    // Set before parsing, so the caller has the text even if the parse fails.
    if (text) *text = chars;
    return parseXMLText(chars);
}

XmlDocument* XML::load(InFile* file, String* text) {
    if (!file) return nullptr;
    const unsigned int size = file->getSize();
    SmartPtr<MemoryBlock> block = terminatedBlock(size);
    if (!block) return nullptr;
    // A short read keeps what arrived.
    const unsigned int count = size > 0 ? file->read(block->getData(), size) : 0;
    // The block has size + 1 bytes, so index size is still inside it.
    block->getData()[count < size ? count : size] = 0;
    return load(block, text);
}

XmlDocument* XML::load(const Path& path, unsigned int flags, String* text) {
    InFile* file = FileSystem::getInstance()->openFileForReading(path, flags, 0);
    if (!file) {
        AR_LOG_ERROR("Failed opening XML file '%s'", path.getFull().c_str());
        return nullptr;
    }
    XmlDocument* document = load(file, text);
    InFile::destroy(file);
    return document;
}

XmlDocument* XML::load(const ARFilePath& path, String* text) {
    FILE* file = arFileOpen(&path, AR_FILE_READ);
    if (!file) return nullptr;
    int64_t size = -1;
    // Measures the file by seeking to its end and back. The upper limit leaves room for the
    // terminator within 32 bits.
    const bool sized = arFileSetPosition(file, 0, SEEK_END) == 0 && arFileGetPosition(file, &size) == 0 &&
                       arFileSetPosition(file, 0, SEEK_SET) == 0 && size >= 0 && size < 0xFFFFFFFFll;
    SmartPtr<MemoryBlock> block = sized ? terminatedBlock(static_cast<uint32_t>(size)) : SmartPtr<MemoryBlock>();
    if (!block) {
        arFileClose(file);
        return nullptr;
    }
    const int count = size > 0 ? arFileRead(file, block->getData(), 1, static_cast<uint32_t>(size)) : 0;
    arFileClose(file);
    // A failed or empty read leaves an empty string, and a short one ends after the bytes that
    // arrived.
    block->getData()[count > 0 ? count : 0] = 0;
    return load(block, text);
}

// Returns the position in text where parsing stopped, or null. On null, document may still point
// to an object that the caller must destroy.
const char* XML::createDocumentFromString(const char* text, XmlDocument*& document) {
    document = new (std::nothrow) TiXmlDocument();
    const XMLParseCopy copy(text);
    if (!document || !copy.get() || !checkXMLNesting(copy.get())) return nullptr;
    // Parse returns a position in the copy, which is freed on return, so it is mapped back to the
    // caller's text.
    return copy.original(document->Parse(copy.get(), nullptr, TIXML_DEFAULT_ENCODING));
}

const char* XML::createElementFromString(const char* text, TiXmlElement*& element) {
    element = new (std::nothrow) TiXmlElement("New Element");
    if (!element) return nullptr;
    // The parser asserts on a '<' that starts no element.
    const XMLParseCopy copy(text);
    const char* end = nullptr;
    if (copy.get() && xmlStartsWithElement(copy.get()) && checkXMLNesting(copy.get()))
        end = copy.original(element->Parse(copy.get(), nullptr, TIXML_DEFAULT_ENCODING));
    // Unlike createDocumentFromString, failure leaves the caller a null element with nothing to
    // release.
    if (!end) destroy(element);
    return end;
}

void XML::destroy(XmlDocument*& document) {
    delete document;
    document = nullptr;
}

void XML::destroy(TiXmlElement*& element) {
    delete element;
    element = nullptr;
}

}  // namespace Common
}  // namespace AR
