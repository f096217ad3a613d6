/*
 * Makes the two things behind the status page: the page itself with its security policy, and the
 * JSON it refreshes from. statuspage() fills the placeholders in the shipped HTML and then hashes
 * its inline script and style into the policy, so the policy fits only that exact text.
 * roomsjson() puts the lamp table, built once and shared by all calls, before one object for each
 * readout, in the order given.
 */
#include "monitor/exporter/statuspage.h"

#include "common/optionvalues.h"
#include "device/base64.h"
#include "device/statusmeaning.h"
#include "frmmain/present/lamptable.h"
#include "monitor/core/jsonwriter.h"
#include "monitor/core/report.h"
#include "monitor/core/utctime.h"
#include "monitor/exporter/attention.h"

#include <gnutls/crypto.h>

#include <cstdio>

namespace {

// The SHA-256 of what stands between the tag and its end, as a CSP source.
std::string hashof(std::string_view html, std::string_view open, std::string_view close) {
    // Both tags must be in the page exactly as passed, without attributes, and the first pair is
    // the one hashed. A browser hashes every byte between the tags, so spaces and line breaks
    // count too.
    const std::size_t start = html.find(open) + open.size();
    const std::string_view inside = html.substr(start, html.find(close, start) - start);
    unsigned char digest[32];
    gnutls_hash_fast(GNUTLS_DIG_SHA256, inside.data(), inside.size(), digest);
    return "'sha256-" + base64({reinterpret_cast<const char *>(digest), sizeof digest}) + "'";
}

std::string webcolour(TColour colour) {
    const TRgb rgb = colourtorgb(colour);
    // Room for "#", six hex digits and the closing null: 255, 128 and 0 give "#ff8000".
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", rgb.red, rgb.green, rgb.blue);
    return text;
}

// The lamps as the window shows them, the same for every answer.
const std::string &lampsjson() {
    // A local static is built on the first call, and the language makes that safe when several
    // threads come at once.
    static const std::string made = [] {
        TJsonWriter lamps;
        lamps.openarray();
        for (const TLampRow &row : lamprows) {
            const TFlagMeaning &meaning = meaningof(row.flag);
            lamps.open()
                .key("group")
                .text(jsonsection(meaning.group))
                .key("key")
                .text(meaning.key)
                .key("name")
                .text(row.text)
                .key("on")
                .text(webcolour(activecolour(row.family)))
                .key("off")
                .text(webcolour(inactivecolour(row.family)))
                .close();
        }
        return lamps.closearray().take();
    }();
    return made;
}

} // namespace

TStatusPage statuspage(double refreshseconds) {
    std::string html(statuspagesource);
    const std::string_view mark = "REFRESH_SECONDS", texts = "PAGE_TEXTS";
    // Only the first place of each mark is filled, and both marks must be in the source.
    html.replace(html.find(mark), mark.size(), shortestnumber(refreshseconds));
    html.replace(html.find(texts), texts.size(), statuspagetexts);
    // The hashes are taken after the replacements: taken earlier, they would not match the text
    // sent, and the browser would refuse the script.
    std::string policy = "default-src 'none'; script-src " + hashof(html, "<script>", "</script>") +
                         "; style-src " + hashof(html, "<style>", "</style>") +
                         "; connect-src 'self'; base-uri 'none'; form-action 'none'; "
                         "frame-ancestors 'none'";
    return {std::move(html), std::move(policy)};
}

std::string roomsjson(const std::vector<TReadout> &readouts, TReadLog &reads) {
    std::string text = "{\"lamps\":";
    text.append(lampsjson()).append(",\"rooms\":[");
    for (std::size_t i = 0; i < readouts.size(); ++i) {
        // The text must end in the object's closing brace with nothing after it, since exactly one
        // character is taken off.
        std::string room = jsontext(readouts[i]);
        room.pop_back(); // its "}", to add one more key
        const auto failing = reads.failingsince(readouts[i].device);
        // The comma goes before every room but the first, so no readouts give an empty array.
        text.append(i ? "," : "").append(room).append(",\"failing_since\":");
        if (failing)
            text.append("\"").append(utctime(*failing)).append("\"");
        else
            text.append("null");
        TJsonWriter needs;
        needs.openarray();
        for (const TAttention &one : attention(readouts[i]))
            needs.open().key("alert").text(one.alert).key("said").text(one.said).close();
        // The last brace closes the room again, in place of the one taken off above. A room that
        // needs nobody gets an empty array.
        text.append(",\"attention\":").append(needs.closearray().take()).append("}");
    }
    text.append("]}\n");
    return text;
}
