// The typed readers of ConfigNode: every read of a dotted path writes one DEBUG
// "Configuration:" line (marker "*" when the value was present), every failure
// one ERROR line.
#include "AR/Common/ConfigNode.h"

#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "AR/Common/Path.h"
#include "AR/Common/StringTool.h"
#include "AR/Math/Matrix.h"
#include "AR/Math/Vector.h"
#include "IntegerScan.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace AR {
namespace Common {

namespace {

const char* marker(const String* text) { return text ? "*" : " "; }

const char* commentText(const char* comment) { return comment ? comment : ""; }

const char* boolText(bool value) { return value ? "True" : "False"; }

ParseResult found(const String* text) { return text ? ParseResult::Parsed : ParseResult::NotFound; }

void reportOutOfRange(const char* text, const String& path, unsigned int previousValue) {
    AR_LOG_ERROR("Configuration: %s%s (%d) = %s is out of range", "*", path.c_str(), static_cast<int>(previousValue),
                 text);
}

// strtoul takes a '-' and negates the result; no unsigned value is negative.
bool isNegative(const char* text, unsigned long converted) {
    while (isspace(static_cast<unsigned char>(*text))) ++text;
    return *text == '-' && converted != 0;
}

}  // namespace

bool checkForStrtoulErrors(const char* text, const String& path, unsigned int previousValue, unsigned long& value) {
    char* end = nullptr;
    const unsigned long converted = strtoul(text, &end, 0);
    if (end == text) {
        AR_LOG_ERROR("Configuration: %s%s (%d) = %s, no string to integer conversion could be performed", "*",
                     path.c_str(), static_cast<int>(previousValue), text);
        return false;
    }
    if (converted == ULONG_MAX || isNegative(text, converted)) {
        reportOutOfRange(text, path, previousValue);
        return false;
    }
    value = converted;
    return true;
}

ParseResult ConfigNode::ifExistsGetDescendentAttribute(const String& path, String& value, const char* comment) const {
    const String defaultValue(value);
    const String* text = findDescendentAttribute(path);
    if (text) value = *text;
    AR_LOG_DEBUG("Configuration: %s%s (\"%s\") = \"%s\"    # %s", marker(text), path.c_str(), defaultValue.c_str(),
                 value.c_str(), commentText(comment));
    return found(text);
}

ParseResult ConfigNode::ifExistsGetDescendentAttribute(const String& path, Path& value, const char* comment) const {
    const Path defaultValue(value);
    const String* text = findDescendentAttribute(path);
    if (text) value = Path(*text, Path::FILE_SYSTEM);
    AR_LOG_DEBUG("Configuration: %s%s (\"%s\") = \"%s\"    # %s", marker(text), path.c_str(),
                 defaultValue.getFull().c_str(), value.getFull().c_str(), commentText(comment));
    return found(text);
}

ParseResult ConfigNode::ifExistsGetDescendentAttribute(const String& path, bool& value, const char* comment) const {
    const bool defaultValue = value;
    const String* text = findDescendentAttribute(path);
    if (text) {
        if (StringTool::isStringIdenticalIgnoreCase(text->c_str(), "true")) {
            value = true;
        } else if (StringTool::isStringIdenticalIgnoreCase(text->c_str(), "false")) {
            value = false;
        } else {
            AR_LOG_ERROR("Configuration: %s: Error parsing true/false from %s", path.c_str(), text->c_str());
            return ParseResult::ParseError;
        }
    }
    AR_LOG_DEBUG("Configuration: %s%s (%s) = %s    # %s", marker(text), path.c_str(), boolText(defaultValue),
                 boolText(value), commentText(comment));
    return found(text);
}

ParseResult ConfigNode::ifExistsGetDescendentAttribute(const String& path, double& value, const char* comment) const {
    const double defaultValue = value;
    const String* text = findDescendentAttribute(path);
    if (text) {
        double parsed = 0.0;
        if (sscanf(text->c_str(), "%lf", &parsed) != 1) {
            AR_LOG_ERROR("Configuration: %s: Error parsing float from %s", path.c_str(), text->c_str());
            return ParseResult::ParseError;
        }
        value = parsed;
    }
    AR_LOG_DEBUG("Configuration: %s%s (%f) = %f    # %s", marker(text), path.c_str(), defaultValue, value,
                 commentText(comment));
    return found(text);
}

ParseResult ConfigNode::ifExistsGetDescendentAttribute(const String& path, float& value, const char* comment) const {
    double wide = value;
    const ParseResult result = ifExistsGetDescendentAttribute(path, wide, comment);
    if (result == ParseResult::Parsed) value = static_cast<float>(wide);
    return result;
}

ParseResult ConfigNode::ifExistsGetDescendentAttribute(const String& path, int& value, const char* comment) const {
    const int defaultValue = value;
    const String* text = findDescendentAttribute(path);
    if (text) {
        // As "%d" reads it, but a number beyond the 32-bit range is refused, not wrapped.
        int32_t parsed = 0;
        if (!scanInt32(text->c_str(), parsed)) {
            AR_LOG_ERROR("Configuration: %s: Error parsing int from %s", path.c_str(), text->c_str());
            return ParseResult::ParseError;
        }
        value = parsed;
    }
    AR_LOG_DEBUG("Configuration: %s%s (%d) = %d    # %s", marker(text), path.c_str(), defaultValue, value,
                 commentText(comment));
    return found(text);
}

ParseResult ConfigNode::ifExistsGetDescendentAttribute(const String& path, unsigned int& value,
                                                       const char* comment) const {
    const unsigned int defaultValue = value;
    const String* text = findDescendentAttribute(path);
    if (text) {
        unsigned long parsed = 0;
        if (!checkForStrtoulErrors(text->c_str(), path, defaultValue, parsed)) return ParseResult::ParseError;
        // unsigned long is wider than unsigned int here: no silent cut.
        if (parsed > UINT_MAX) {
            reportOutOfRange(text->c_str(), path, defaultValue);
            return ParseResult::ParseError;
        }
        value = static_cast<unsigned int>(parsed);
    }
    AR_LOG_DEBUG("Configuration: %s%s (%d) = %u    # %s", marker(text), path.c_str(), static_cast<int>(defaultValue),
                 value, commentText(comment));
    return found(text);
}

ParseResult ConfigNode::ifExistsGetDescendentAttribute(const String& path, unsigned long& value,
                                                       const char* comment) const {
    const unsigned long defaultValue = value;
    const String* text = findDescendentAttribute(path);
    if (text) {
        unsigned long parsed = 0;
        if (!checkForStrtoulErrors(text->c_str(), path, static_cast<unsigned int>(defaultValue), parsed)) {
            return ParseResult::ParseError;
        }
        value = parsed;
    }
    AR_LOG_DEBUG("Configuration: %s%s (%lu) = %lu    # %s", marker(text), path.c_str(), defaultValue, value,
                 commentText(comment));
    return found(text);
}

ParseResult ConfigNode::ifExistsGetDescendentAttribute(const String& path, unsigned char& value,
                                                       const char* comment) const {
    const unsigned char defaultValue = value;
    const String* text = findDescendentAttribute(path);
    if (text) {
        // Base 10 and no check for digits: '0x10' reads as 0.
        const unsigned long parsed = strtoul(text->c_str(), nullptr, 10);
        if (parsed > UCHAR_MAX || isNegative(text->c_str(), parsed)) {
            reportOutOfRange(text->c_str(), path, defaultValue);
            return ParseResult::ParseError;
        }
        value = static_cast<unsigned char>(parsed);
    }
    AR_LOG_DEBUG("Configuration: %s%s (%d) = %d    # %s", marker(text), path.c_str(), defaultValue, value,
                 commentText(comment));
    return found(text);
}

ParseResult ConfigNode::ifExistsGetDescendentAttribute(const String& path, Math::Vector<float, 2>& value,
                                                       const char* comment) const {
    const Math::Vector<float, 2> d(value);
    const String* text = findDescendentAttribute(path);
    if (text && sscanf(text->c_str(), "%f %f", &value.getItem(0), &value.getItem(1)) != 2) {
        AR_LOG_ERROR("ConfigNode::ifExistsGetDescendentAttribute: Failed parsing Vec2F");
        return ParseResult::ParseError;
    }
    AR_LOG_DEBUG("Configuration: %s%s ([%f %f]) = [%f %f]    # %s", marker(text), path.c_str(), d.getItem(0),
                 d.getItem(1), value.getItem(0), value.getItem(1), commentText(comment));
    return found(text);
}

ParseResult ConfigNode::ifExistsGetDescendentAttribute(const String& path, Math::Vector<float, 3>& value,
                                                       const char* comment) const {
    const Math::Vector<float, 3> d(value);
    const String* text = findDescendentAttribute(path);
    if (text) {
        const char* t = text->c_str();
        float* x = &value.getItem(0);
        float* y = &value.getItem(1);
        float* z = &value.getItem(2);
        if (sscanf(t, "%f %f %f", x, y, z) != 3 && sscanf(t, "%f,%f,%f", x, y, z) != 3 &&
            sscanf(t, "%f, %f, %f", x, y, z) != 3) {
            AR_LOG_ERROR("ConfigNode::ifExistsGetDescendentAttribute: Failed parsing Vec3F from %s", t);
            AR_ASSERT(0);
            return ParseResult::ParseError;
        }
    }
    AR_LOG_DEBUG("Configuration: %s%s ([%f %f %f]) = [%f %f %f]    # %s", marker(text), path.c_str(), d.getItem(0),
                 d.getItem(1), d.getItem(2), value.getItem(0), value.getItem(1), value.getItem(2),
                 commentText(comment));
    return found(text);
}

ParseResult ConfigNode::ifExistsGetDescendentAttribute(const String& path, Math::Vector<int, 2>& value,
                                                       const char* comment) const {
    const Math::Vector<int, 2> d(value);
    const String* text = findDescendentAttribute(path);
    if (text && sscanf(text->c_str(), "%d %d", &value.getItem(0), &value.getItem(1)) != 2) {
        AR_LOG_ERROR("ConfigNode::ifExistsGetDescendentAttribute: Failed parsing Vec2I");
        return ParseResult::ParseError;
    }
    AR_LOG_DEBUG("Configuration: %s%s ([%d %d]) = [%d %d]    # %s", marker(text), path.c_str(), d.getItem(0),
                 d.getItem(1), value.getItem(0), value.getItem(1), commentText(comment));
    return found(text);
}

ParseResult ConfigNode::ifExistsGetDescendentAttribute(const String& path, Math::Vector<int, 3>& value,
                                                       const char* comment) const {
    const Math::Vector<int, 3> d(value);
    const String* text = findDescendentAttribute(path);
    if (text && sscanf(text->c_str(), "%d %d %d", &value.getItem(0), &value.getItem(1), &value.getItem(2)) != 3) {
        AR_LOG_ERROR("ConfigNode::ifExistsGetDescendentAttribute: Failed parsing Vec3I");
        return ParseResult::ParseError;
    }
    AR_LOG_DEBUG("Configuration: %s%s ([%d %d %d]) = [%d %d %d]    # %s", marker(text), path.c_str(), d.getItem(0),
                 d.getItem(1), d.getItem(2), value.getItem(0), value.getItem(1), value.getItem(2),
                 commentText(comment));
    return found(text);
}

ParseResult ConfigNode::ifExistsGetDescendentAttribute(const String& path, Math::Vector<double, 2>& value,
                                                       const char* comment) const {
    const Math::Vector<double, 2> d(value);
    const String* text = findDescendentAttribute(path);
    if (text && sscanf(text->c_str(), "%lf %lf", &value.getItem(0), &value.getItem(1)) != 2) {
        AR_LOG_ERROR("ConfigNode::ifExistsGetDescendentAttribute: Failed parsing Vec2D");
        return ParseResult::ParseError;
    }
    AR_LOG_DEBUG("Configuration: %s%s ([%lf %lf]) = [%lf %lf]    # %s", marker(text), path.c_str(), d.getItem(0),
                 d.getItem(1), value.getItem(0), value.getItem(1), commentText(comment));
    return found(text);
}

ParseResult ConfigNode::ifExistsGetDescendentAttribute(const String& path, Math::Vector<double, 3>& value,
                                                       const char* comment) const {
    const Math::Vector<double, 3> d(value);
    const String* text = findDescendentAttribute(path);
    if (text && sscanf(text->c_str(), "%lf %lf %lf", &value.getItem(0), &value.getItem(1), &value.getItem(2)) != 3) {
        AR_LOG_ERROR("ConfigNode::ifExistsGetDescendentAttribute: Failed parsing Vec3D");
        return ParseResult::ParseError;
    }
    AR_LOG_DEBUG("Configuration: %s%s ([%lf %lf %lf]) = [%lf %lf %lf]    # %s", marker(text), path.c_str(),
                 d.getItem(0), d.getItem(1), d.getItem(2), value.getItem(0), value.getItem(1), value.getItem(2),
                 commentText(comment));
    return found(text);
}

ParseResult ConfigNode::ifExistsGetDescendentAttribute(const String& path, Math::Vector<float, 4>& value,
                                                       const char* comment) const {
    const Math::Vector<float, 4> d(value);
    const String* text = findDescendentAttribute(path);
    if (text && sscanf(text->c_str(), "%f %f %f %f", &value.getItem(0), &value.getItem(1), &value.getItem(2),
                       &value.getItem(3)) != 4) {
        AR_LOG_ERROR("ConfigNode::ifExistsGetDescendentAttribute: Failed parsing Vec4F");
        return ParseResult::ParseError;
    }
    AR_LOG_DEBUG("Configuration: %s%s ([%f %f %f %f]) = [%f %f %f %f]    # %s", marker(text), path.c_str(),
                 d.getItem(0), d.getItem(1), d.getItem(2), d.getItem(3), value.getItem(0), value.getItem(1),
                 value.getItem(2), value.getItem(3), commentText(comment));
    return found(text);
}

ParseResult ConfigNode::ifExistsGetDescendentAttribute(const String& path, Math::Vector<double, 4>& value,
                                                       const char* comment) const {
    const Math::Vector<double, 4> d(value);
    const String* text = findDescendentAttribute(path);
    if (text && sscanf(text->c_str(), "%lf %lf %lf %lf", &value.getItem(0), &value.getItem(1), &value.getItem(2),
                       &value.getItem(3)) != 4) {
        AR_LOG_ERROR("ConfigNode::ifExistsGetDescendentAttribute: Failed parsing Vec4D");
        return ParseResult::ParseError;
    }
    AR_LOG_DEBUG("Configuration: %s%s ([%lf %lf %lf %lf]) = [%lf %lf %lf %lf]    # %s", marker(text), path.c_str(),
                 d.getItem(0), d.getItem(1), d.getItem(2), d.getItem(3), value.getItem(0), value.getItem(1),
                 value.getItem(2), value.getItem(3), commentText(comment));
    return found(text);
}

ParseResult ConfigNode::ifExistsGetDescendentAttribute(const String& path, Math::Vector<float, 6>& value,
                                                       const char* comment) const {
    const Math::Vector<float, 6> d(value);
    const String* text = findDescendentAttribute(path);
    if (text && sscanf(text->c_str(), "%f %f %f %f %f %f", &value.getItem(0), &value.getItem(1), &value.getItem(2),
                       &value.getItem(3), &value.getItem(4), &value.getItem(5)) != 6) {
        AR_LOG_ERROR("ConfigNode::ifExistsGetDescendentAttribute: Failed parsing Vec6F");
        return ParseResult::ParseError;
    }
    AR_LOG_DEBUG("Configuration: %s%s ([%f %f %f %f %f %f]) = [%f %f %f %f %f %f]    # %s", marker(text), path.c_str(),
                 d.getItem(0), d.getItem(1), d.getItem(2), d.getItem(3), d.getItem(4), d.getItem(5), value.getItem(0),
                 value.getItem(1), value.getItem(2), value.getItem(3), value.getItem(4), value.getItem(5),
                 commentText(comment));
    return found(text);
}

ParseResult ConfigNode::ifExistsGetDescendentAttribute(const String& path, Math::Vector<double, 6>& value,
                                                       const char* comment) const {
    const Math::Vector<double, 6> d(value);
    const String* text = findDescendentAttribute(path);
    if (text && sscanf(text->c_str(), "%lf %lf %lf %lf %lf %lf", &value.getItem(0), &value.getItem(1),
                       &value.getItem(2), &value.getItem(3), &value.getItem(4), &value.getItem(5)) != 6) {
        AR_LOG_ERROR("ConfigNode::ifExistsGetDescendentAttribute: Failed parsing Vec6D");
        return ParseResult::ParseError;
    }
    // The same line as Vec6F: "%f" prints doubles as they are.
    AR_LOG_DEBUG("Configuration: %s%s ([%f %f %f %f %f %f]) = [%f %f %f %f %f %f]    # %s", marker(text), path.c_str(),
                 d.getItem(0), d.getItem(1), d.getItem(2), d.getItem(3), d.getItem(4), d.getItem(5), value.getItem(0),
                 value.getItem(1), value.getItem(2), value.getItem(3), value.getItem(4), value.getItem(5),
                 commentText(comment));
    return found(text);
}

ParseResult ConfigNode::ifExistsGetDescendentAttribute(const String& path, Math::Vector<float, 8>& value,
                                                       const char* comment) const {
    const Math::Vector<float, 8> d(value);
    const String* text = findDescendentAttribute(path);
    if (text &&
        sscanf(text->c_str(), "%f %f %f %f %f %f %f %f", &value.getItem(0), &value.getItem(1), &value.getItem(2),
               &value.getItem(3), &value.getItem(4), &value.getItem(5), &value.getItem(6), &value.getItem(7)) != 8) {
        AR_LOG_ERROR("ConfigNode::ifExistsGetDescendentAttribute: Failed parsing Vec8F");
        return ParseResult::ParseError;
    }
    AR_LOG_DEBUG("Configuration: %s%s ([%f %f %f %f %f %f %f %f]) = [%f %f %f %f %f %f %f %f]    # %s", marker(text),
                 path.c_str(), d.getItem(0), d.getItem(1), d.getItem(2), d.getItem(3), d.getItem(4), d.getItem(5),
                 d.getItem(6), d.getItem(7), value.getItem(0), value.getItem(1), value.getItem(2), value.getItem(3),
                 value.getItem(4), value.getItem(5), value.getItem(6), value.getItem(7), commentText(comment));
    return found(text);
}

ParseResult ConfigNode::ifExistsGetDescendentAttribute(const String& path, Math::Matrix<float, 3, 3>& value,
                                                       const char* comment) const {
    const Math::Matrix<float, 3, 3> d(value);
    const String* text = findDescendentAttribute(path);
    if (text && sscanf(text->c_str(), "%f %f %f %f %f %f %f %f %f", &value.getItem(0, 0), &value.getItem(0, 1),
                       &value.getItem(0, 2), &value.getItem(1, 0), &value.getItem(1, 1), &value.getItem(1, 2),
                       &value.getItem(2, 0), &value.getItem(2, 1), &value.getItem(2, 2)) != 9) {
        AR_LOG_ERROR("ConfigNode::ifExistsGetDescendentAttribute: Failed parsing row-major Matrix33F");
        return ParseResult::ParseError;
    }
    AR_LOG_DEBUG("Configuration: %s%s ([%f %f %f; %f %f %f; %f %f %f]) = [%f %f %f; %f %f %f; %f %f %f]    # %s",
                 marker(text), path.c_str(), d.getItem(0, 0), d.getItem(0, 1), d.getItem(0, 2), d.getItem(1, 0),
                 d.getItem(1, 1), d.getItem(1, 2), d.getItem(2, 0), d.getItem(2, 1), d.getItem(2, 2),
                 value.getItem(0, 0), value.getItem(0, 1), value.getItem(0, 2), value.getItem(1, 0),
                 value.getItem(1, 1), value.getItem(1, 2), value.getItem(2, 0), value.getItem(2, 1),
                 value.getItem(2, 2), commentText(comment));
    return found(text);
}

namespace {

template <class T>
void setZero(T& value) {
    if constexpr (std::is_base_of<Math::internal::VectorTag, T>::value) {
        for (size_t i = 0; i < value.size(); ++i) value.getItem(i) = 0;
    } else {
        value = T();
    }
}

}  // namespace

template <class T>
Vector<T, VectorGrowDoubling<16>> ConfigNode::getRepetitiveDescendentAttributes(
    const String& parentPath, const String& childAttributePath) const {
    Vector<T, VectorGrowDoubling<16>> values;
    const ConfigNode* parent = getDescendent(parentPath);
    if (!parent) return values;
    const char* text = childAttributePath.c_str();
    const char* dot = strrchr(text, '.');
    const String childName = dot ? String(text, static_cast<String::size_type>(dot - text)) : String();
    const String attributeName = dot ? String(dot + 1) : childAttributePath;
    for (unsigned int i = 0; i < parent->children.size(); ++i) {
        const ConfigNode& child = *parent->children[i];
        if (child.name.length() != childName.length() || !(child.name == childName)) continue;
        T value;
        setZero(value);
        const ParseResult res = child.ifExistsGetDescendentAttribute(attributeName, value, nullptr);
        AR_ASSERT(res != ParseResult::ParseError);
        if (res == ParseResult::Parsed) values.push_back(value);
    }
    return values;
}

template Vector<String, VectorGrowDoubling<16>> ConfigNode::getRepetitiveDescendentAttributes<String>(
    const String&, const String&) const;
template Vector<bool, VectorGrowDoubling<16>> ConfigNode::getRepetitiveDescendentAttributes<bool>(const String&,
                                                                                                  const String&) const;
template Vector<float, VectorGrowDoubling<16>> ConfigNode::getRepetitiveDescendentAttributes<float>(
    const String&, const String&) const;
template Vector<double, VectorGrowDoubling<16>> ConfigNode::getRepetitiveDescendentAttributes<double>(
    const String&, const String&) const;
template Vector<unsigned int, VectorGrowDoubling<16>> ConfigNode::getRepetitiveDescendentAttributes<unsigned int>(
    const String&, const String&) const;
template Vector<unsigned long, VectorGrowDoubling<16>> ConfigNode::getRepetitiveDescendentAttributes<unsigned long>(
    const String&, const String&) const;
template Vector<unsigned char, VectorGrowDoubling<16>> ConfigNode::getRepetitiveDescendentAttributes<unsigned char>(
    const String&, const String&) const;
template Vector<Math::Vec2I, VectorGrowDoubling<16>> ConfigNode::getRepetitiveDescendentAttributes<Math::Vec2I>(
    const String&, const String&) const;
template Vector<Math::Vec2F, VectorGrowDoubling<16>> ConfigNode::getRepetitiveDescendentAttributes<Math::Vec2F>(
    const String&, const String&) const;
template Vector<Math::Vec2D, VectorGrowDoubling<16>> ConfigNode::getRepetitiveDescendentAttributes<Math::Vec2D>(
    const String&, const String&) const;
template Vector<Math::Vec3I, VectorGrowDoubling<16>> ConfigNode::getRepetitiveDescendentAttributes<Math::Vec3I>(
    const String&, const String&) const;
template Vector<Math::Vec3F, VectorGrowDoubling<16>> ConfigNode::getRepetitiveDescendentAttributes<Math::Vec3F>(
    const String&, const String&) const;
template Vector<Math::Vec3D, VectorGrowDoubling<16>> ConfigNode::getRepetitiveDescendentAttributes<Math::Vec3D>(
    const String&, const String&) const;
template Vector<Math::Vec4F, VectorGrowDoubling<16>> ConfigNode::getRepetitiveDescendentAttributes<Math::Vec4F>(
    const String&, const String&) const;
template Vector<Math::Vec6F, VectorGrowDoubling<16>> ConfigNode::getRepetitiveDescendentAttributes<Math::Vec6F>(
    const String&, const String&) const;
template Vector<Math::Vec8F, VectorGrowDoubling<16>> ConfigNode::getRepetitiveDescendentAttributes<Math::Vec8F>(
    const String&, const String&) const;

}  // namespace Common
}  // namespace AR
