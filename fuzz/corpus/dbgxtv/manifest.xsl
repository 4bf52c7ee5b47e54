<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
<xsl:output method="html"/>
<xsl:template match="/">
<html><body><h1>Package <xsl:value-of select="/manifest/package/@id"/></h1>
<table><xsl:for-each select="//file"><tr><td><xsl:value-of select="@name"/></td></tr></xsl:for-each></table>
</body></html>
</xsl:template>
</xsl:stylesheet>
