#include "extensions/web/src/html/serialize.hpp"

#include <string_view>

namespace web::html {

namespace {

bool is_void(GumboTag tag) {
    switch (tag) {
        case GUMBO_TAG_AREA:
        case GUMBO_TAG_BASE:
        case GUMBO_TAG_BASEFONT:
        case GUMBO_TAG_BGSOUND:
        case GUMBO_TAG_BR:
        case GUMBO_TAG_COL:
        case GUMBO_TAG_EMBED:
        case GUMBO_TAG_FRAME:
        case GUMBO_TAG_HR:
        case GUMBO_TAG_IMG:
        case GUMBO_TAG_INPUT:
        case GUMBO_TAG_KEYGEN:
        case GUMBO_TAG_LINK:
        case GUMBO_TAG_META:
        case GUMBO_TAG_PARAM:
        case GUMBO_TAG_SOURCE:
        case GUMBO_TAG_TRACK:
        case GUMBO_TAG_WBR:
            return true;
        default:
            return false;
    }
}

bool raw_text(const GumboNode& parent) {
    if (parent.type != GUMBO_NODE_ELEMENT) return false;
    switch (parent.v.element.tag) {
        case GUMBO_TAG_STYLE:
        case GUMBO_TAG_SCRIPT:
        case GUMBO_TAG_XMP:
        case GUMBO_TAG_IFRAME:
        case GUMBO_TAG_NOEMBED:
        case GUMBO_TAG_NOFRAMES:
        case GUMBO_TAG_PLAINTEXT:
        case GUMBO_TAG_NOSCRIPT:
            return true;
        default:
            return false;
    }
}

void escape(std::string_view text, bool attribute, std::string& out) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '&') {
            out += "&amp;";
        } else if (c == '\xC2' && i + 1 < text.size() && text[i + 1] == '\xA0') {
            out += "&nbsp;";
            ++i;
        } else if (attribute && c == '"') {
            out += "&quot;";
        } else if (!attribute && c == '<') {
            out += "&lt;";
        } else if (!attribute && c == '>') {
            out += "&gt;";
        } else {
            out.push_back(c);
        }
    }
}

void text_node(const GumboNode& node, std::string& out) {
    std::string_view text = node.v.text.text;
    switch (node.type) {
        case GUMBO_NODE_COMMENT:
            out += "<!--";
            out += text;
            out += "-->";
            return;
        case GUMBO_NODE_CDATA:
            out += "<![CDATA[";
            out += text;
            out += "]]>";
            return;
        default:
            if (node.parent && raw_text(*node.parent))
                out += text;
            else
                escape(text, false, out);
    }
}

}  // namespace

void escape_text(std::string_view text, std::string& out) {
    for (char c : text) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else
            out.push_back(c);
    }
}

void outer_html(const GumboNode& node, std::string& out) {
    if (!is_element(node)) {
        if (node.type == GUMBO_NODE_DOCUMENT) {
            const GumboVector& all = node.v.document.children;
            for (unsigned i = 0; i < all.length; ++i)
                outer_html(*static_cast<const GumboNode*>(all.data[i]), out);
        } else {
            text_node(node, out);
        }
        return;
    }
    const GumboElement& element = node.v.element;
    std::string tag = name(node);
    out += '<';
    out += tag;
    for (unsigned i = 0; i < element.attributes.length; ++i) {
        const auto* attr = static_cast<const GumboAttribute*>(element.attributes.data[i]);
        out += ' ';
        switch (attr->attr_namespace) {
            case GUMBO_ATTR_NAMESPACE_XLINK:
                out += "xlink:";
                break;
            case GUMBO_ATTR_NAMESPACE_XML:
                out += "xml:";
                break;
            case GUMBO_ATTR_NAMESPACE_XMLNS:
                if (std::string_view(attr->name) != "xmlns") out += "xmlns:";
                break;
            default:
                break;
        }
        out += attr->name;
        out += "=\"";
        escape(attr->value, true, out);
        out += '"';
    }
    out += '>';
    if (element.tag_namespace == GUMBO_NAMESPACE_HTML && is_void(element.tag)) return;
    for (unsigned i = 0; i < element.children.length; ++i)
        outer_html(*static_cast<const GumboNode*>(element.children.data[i]), out);
    out += "</";
    out += tag;
    out += '>';
}

std::string outer_html(const GumboNode& node) {
    std::string out;
    outer_html(node, out);
    return out;
}

}  // namespace web::html
