<xsl:stylesheet version="1.1" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
<xsl:template match="/"><xsl:document href="/tmp/quill_fuzz_must_not_exist.txt" method="text">x</xsl:document><o/></xsl:template>
</xsl:stylesheet>
