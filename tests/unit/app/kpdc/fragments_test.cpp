/*
 * Compares the XML text built for delivery messages with literal expectations. One line item and
 * one header are matched whole, including tabs and line breaks, so a change in the layout fails as
 * surely as a change in a value. A table of further line items is searched for fragments, to cover
 * number formats and escaping. The header test takes its moment from rigaTime, which switches the
 * time zone of the whole process to Riga as a side effect.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "app/kpdc.hpp"

namespace unit_app_kpdc {

namespace {

using vd::app::Kpdc;

TEST(DeliveryMessageFragments, LineItem) {
  // The certificate text is ready-made XML and goes into the item unchanged: its tags stay tags
  // and its "&" stays raw. Whoever builds it has to do the escaping, unlike the product code,
  // which the generator escapes itself.
  const std::string cert = "<ns1:SafetyAndEnvironmentalInformation>FSC & Co</ns1:SafetyAndEnvironmentalInformation>";
  // The amount 12.5 is printed with three decimals as 12.500. The item starts with a line break
  // and a tab and ends with the same pair, and both belong to the expected text.
  EXPECT_EQ(Kpdc::GenerateDeliveryMessageLineItem(3, 12.5, "1234", cert),
            "\n\t<ns1:DeliveryMessageLineItem InstructionByType=\"ByProduct\">\n"
            "\t<ns1:DeliveryMessageLineItemNumber>3</ns1:DeliveryMessageLineItemNumber>\n"
            "\t<ns1:PurchaseOrderInformation></ns1:PurchaseOrderInformation>\n"
            "\t<ns1:Product>\n"
            "\t\t<ns1:ProductIdentifier ProductIdentifierType=\"CatalogueNumber\" Agency=\"Other\">1234"
            "</ns1:ProductIdentifier>\n"
            "\t\t<ns1:ProductDescription>_</ns1:ProductDescription>\n"
            "\t\t<ns1:ForestWood ForestWoodType=\"Unspecified\">\n"
            "\t\t\t<ns1:SafetyAndEnvironmentalInformation>FSC & Co</ns1:SafetyAndEnvironmentalInformation>\n"
            "\t\t</ns1:ForestWood>\n"
            "\t</ns1:Product>\n"
            "\t<ns1:Quantity QuantityType=\"Volume\">\n"
            "\t\t<ns1:Value UOM=\"CubicMeter\">12.500</ns1:Value>\n"
            "\t</ns1:Quantity>\n"
            "\t<ns1:CountryOfOrigin>\n\t\t<ns1:Country>_</ns1:Country>\n\t</ns1:CountryOfOrigin>\n"
            "\t<ns1:CountryOfDestination>\n\t\t<ns1:Country>_</ns1:Country>\n\t</ns1:CountryOfDestination>\n"
            "\t<ns1:CountryOfConsumption>\n\t\t<ns1:Country>_</ns1:Country>\n\t</ns1:CountryOfConsumption>\n"
            "\t</ns1:DeliveryMessageLineItem>\n\t");
}

TEST(DeliveryMessageFragments, LineItemValuesAndEscapes) {
  // The expected texts include the neighbouring ">" and "<", so they must fill the whole element.
  // A bare "1" would also be found inside other numbers or in the markup.
  struct Case {
    std::int64_t number;
    double amount;
    std::string code;
    std::string number_text, value_text, code_text;
  };
  // 1.23456 rounds to 1.235, and negative numbers pass through with their sign. Quotes are escaped
  // in numeric form, &#34; and &#39;, not as &quot; and &apos;. For an empty code the fragment
  // "Other">< shows that the identifier element is still written, with nothing between its tags.
  const Case cases[] = {
      {1, 2, "1", ">1<", ">2.000<", ">1<"},
      {2, 1.23456, "A&B<C>\"'", ">2<", ">1.235<", ">A&amp;B&lt;C&gt;&#34;&#39;<"},
      {-4, -0.5, "", ">-4<", ">-0.500<", "\"Other\"><"},
  };
  for (const Case& c : cases) {
    // An empty certificate is passed, since these cases look at the number, the amount and the
    // code alone.
    const std::string item = Kpdc::GenerateDeliveryMessageLineItem(c.number, c.amount, c.code, "");
    for (const std::string& part : {c.number_text, c.value_text, c.code_text})
      EXPECT_NE(item.find(part), std::string::npos) << part << " in " << item;
  }
}

// Turns a Riga wall-clock time into a time point. TZ has to be set and tzset called before mktime,
// which reads the fields in the zone of the process. The setting is not restored, so code that
// runs later in this process also sees Riga time.
std::chrono::system_clock::time_point rigaTime(int y, int mon, int d, int h, int m, int s) {
  ::setenv("TZ", "Europe/Riga", 1);
  ::tzset();
  std::tm tm{};
  // The tm structure counts years from 1900 and months from 0, so March 2026 is stored as 126 and
  // 2.
  tm.tm_year = y - 1900;
  tm.tm_mon = mon - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = m;
  tm.tm_sec = s;
  // A negative value lets mktime find out whether daylight saving applies on that date. With 0, a
  // summer time would be read as winter time and come out an hour off. 3 March falls in winter, so
  // 09:05:07 in Riga is 07:05:07 UTC.
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

TEST(DeliveryMessageFragments, Header) {
  // The message number joins the year, the invoice number, "0042" and the sequence 2 into
  // 2026-DM-XYZ - 0007-0042-2. The instruction number is made the same way with DI, but without
  // the sequence. GLN-OWN is expected in three places: as author, as sender and as receiver. The
  // one-digit month, day, hour, minute and second show that each is padded to two digits.
  const std::string header =
      Kpdc::GenerateDeliveryMessageHeader("Original", "XYZ - 0007", "0042", "M-9", "GLN-OWN", "GLN-SUP", "GLN-BUY",
                                          "Anna & <Co>", "Jānis \"J\"", 2, 2026, rigaTime(2026, 3, 3, 9, 5, 7));
  // The namespace is taken from the constant the application exports, so the expectation follows
  // it if it changes. The text ends after the receiver party with the header, message, body and
  // envelope elements still open, so whoever uses the fragment has to append the rest and close
  // them. Names are escaped as text: "&" becomes &amp; and the quotes become &#34;.
  EXPECT_EQ(header,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" xmlns:ns1=\"" +
                std::string(vd::app::kPapiNetNamespace) +
                "\">\n"
                "\t<SOAP-ENV:Body>\n"
                "\t\t<ns1:DeliveryMessage DeliveryMessageType=\"DeliveryMessage\" "
                "DeliveryMessageStatusType=\"Original\" Reissued=\"No\" Language=\"lat\">\n"
                "\t\t\t<ns1:DeliveryMessageHeader>\n"
                "\t\t\t\t<ns1:DeliveryMessageNumber>2026-DM-XYZ - 0007-0042-2</ns1:DeliveryMessageNumber>\n"
                "\t\t\t\t<ns1:TransactionHistoryNumber>1</ns1:TransactionHistoryNumber>\n"
                "\t\t\t\t<ns1:DeliveryMessageDate>\n"
                "\t\t\t\t\t<ns1:Date>\n"
                "\t\t\t\t\t\t<ns1:Year>2026</ns1:Year>\n"
                "\t\t\t\t\t\t<ns1:Month>03</ns1:Month>\n"
                "\t\t\t\t\t\t<ns1:Day>03</ns1:Day>\n"
                "\t\t\t\t\t</ns1:Date>\n"
                "\t\t\t\t\t<ns1:Time>09:05:07</ns1:Time>\n"
                "\t\t\t\t</ns1:DeliveryMessageDate>\n"
                "\t\t\t\t<ns1:DeliveryMessageReference DeliveryMessageReferenceType=\"ContractNumber\">M-9"
                "</ns1:DeliveryMessageReference>\n"
                "\t\t\t\t<ns1:DeliveryMessageReference DeliveryMessageReferenceType=\"InvoiceNumber\">XYZ - 0007"
                "</ns1:DeliveryMessageReference>\n"
                "\t\t\t\t<ns1:DeliveryMessageReference "
                "DeliveryMessageReferenceType=\"DeliveryInstructionSequenceNumber\">2"
                "</ns1:DeliveryMessageReference>\n"
                "\t\t\t\t<ns1:DeliveryMessageReference DeliveryMessageReferenceType=\"DeliveryInstructionNumber\">"
                "2026-DI-XYZ - 0007-0042</ns1:DeliveryMessageReference>\n"
                "\t\t\t\t<ns1:DeliveryMessageReference DeliveryMessageReferenceType=\"Author\">GLN-OWN"
                "</ns1:DeliveryMessageReference>\n"
                "\t\t\t\t<ns1:OtherParty PartyType=\"Supplier\">\n"
                "\t\t\t\t\t<ns1:PartyIdentifier PartyIdentifierType=\"papiNetGlobalPartyIdentifier\">GLN-SUP"
                "</ns1:PartyIdentifier>\n"
                "\t\t\t\t\t<ns1:NameAddress>\n\t\t\t\t\t\t<ns1:Name1>_</ns1:Name1>\n\t\t\t\t\t</ns1:NameAddress>\n"
                "\t\t\t\t\t<ns1:CommonContact ContactType=\"AccountManager\">\n"
                "\t\t\t\t\t\t<ns1:ContactName>_</ns1:ContactName>\n\t\t\t\t\t</ns1:CommonContact>\n"
                "\t\t\t\t</ns1:OtherParty>\n"
                "\t\t\t\t<ns1:OtherParty PartyType=\"Buyer\">\n"
                "\t\t\t\t\t<ns1:PartyIdentifier PartyIdentifierType=\"papiNetGlobalPartyIdentifier\">GLN-BUY"
                "</ns1:PartyIdentifier>\n"
                "\t\t\t\t\t<ns1:NameAddress>\n\t\t\t\t\t\t<ns1:Name1>_</ns1:Name1>\n\t\t\t\t\t</ns1:NameAddress>\n"
                "\t\t\t\t\t<ns1:CommonContact ContactType=\"AccountManager\">\n"
                "\t\t\t\t\t\t<ns1:ContactName>_</ns1:ContactName>\n\t\t\t\t\t</ns1:CommonContact>\n"
                "\t\t\t\t</ns1:OtherParty>\n"
                "\t\t\t\t<ns1:SenderParty PartyType=\"Other\">\n"
                "\t\t\t\t\t<ns1:PartyIdentifier PartyIdentifierType=\"papiNetGlobalPartyIdentifier\">GLN-OWN"
                "</ns1:PartyIdentifier>\n"
                "\t\t\t\t\t<ns1:NameAddress>\n\t\t\t\t\t\t<ns1:Name1>_</ns1:Name1>\n\t\t\t\t\t</ns1:NameAddress>\n"
                "\t\t\t\t\t<ns1:CommonContact ContactType=\"TransportPlanner\">\n"
                "\t\t\t\t\t\t<ns1:ContactName>Anna &amp; &lt;Co&gt;</ns1:ContactName>\n"
                "\t\t\t\t\t</ns1:CommonContact>\n"
                "\t\t\t\t\t<ns1:CommonContact ContactType=\"TransportVehicle\">\n"
                "\t\t\t\t\t\t<ns1:ContactName>Jānis &#34;J&#34;</ns1:ContactName>\n"
                "\t\t\t\t\t</ns1:CommonContact>\n"
                "\t\t\t\t</ns1:SenderParty>\n"
                "\t\t\t\t<ns1:ReceiverParty PartyType=\"Other\">\n"
                "\t\t\t\t\t<ns1:PartyIdentifier PartyIdentifierType=\"papiNetGlobalPartyIdentifier\">GLN-OWN"
                "</ns1:PartyIdentifier>\n"
                "\t\t\t\t\t<ns1:NameAddress>\n\t\t\t\t\t\t<ns1:Name1>_</ns1:Name1>\n\t\t\t\t\t</ns1:NameAddress>\n"
                "\t\t\t\t</ns1:ReceiverParty>\n"
                "\n");
}

}  // namespace

}  // namespace unit_app_kpdc
